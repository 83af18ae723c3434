/*
 * Hands StemmingTokenizer the in-place Paice stemmer paired with its own version.
 */
#include "Tokenizers/PaiceWordTokenizer.h"

#include "Tokenizers/PaiceStemmer.h"

PaiceWordTokenizer::PaiceWordTokenizer(Tokenizer* below)
    : StemmingTokenizer(below, paiceStemLetters, kPaiceVersion) {}
