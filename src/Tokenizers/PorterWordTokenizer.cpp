/*
 * Hands StemmingTokenizer Porter's pointer-and-length form, paired with the matching version.
 */
#include "Tokenizers/PorterWordTokenizer.h"

#include "Tokenizers/PorterStemmer.h"

PorterWordTokenizer::PorterWordTokenizer(Tokenizer* below)
    : StemmingTokenizer(below, porterStemLetters, kPorterVersion) {}
