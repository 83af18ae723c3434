/*
 * Configures StemmingTokenizer with the Lovins stemming function and its version.
 */
#include "Tokenizers/LovinsWordTokenizer.h"

#include "Tokenizers/LovinsStemmer.h"

LovinsWordTokenizer::LovinsWordTokenizer(Tokenizer* below)
    : StemmingTokenizer(below, lovinsStemLetters, kLovinsVersion) {}
