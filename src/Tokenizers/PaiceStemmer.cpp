#include "Tokenizers/PaiceStemmer.h"

bool paiceStem(char* /*word*/) { return true; }
