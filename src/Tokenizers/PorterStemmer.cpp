#include "Tokenizers/PorterStemmer.h"

int porterStem(char* /*buffer*/, int /*first*/, int last) { return last; }
