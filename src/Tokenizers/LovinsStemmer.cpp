#include "Tokenizers/LovinsStemmer.h"

void lovinsStem(unsigned char* /*word*/) {}
