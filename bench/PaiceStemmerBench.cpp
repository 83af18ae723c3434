// Filled in with the stemmers.
#include "benchmark/benchmark.h"
