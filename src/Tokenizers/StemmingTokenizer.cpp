#include "Tokenizers/StemmingTokenizer.h"

#include <string_view>

// The token below is viewed where that tokenizer holds it and copied once,
// as its stem, into the caller's string; the stemmer runs only for a token
// not seen lately, which in prose is the rare one.
bool StemmingTokenizer::nextToken(std::string& token) {
  std::string_view word;
  if (!inner->nextTokenView(word)) return false;
  stems.stemInto(word, token, [this](std::string& stem) { stemWord(stem); });
  return true;
}

bool StemmingTokenizer::nextTokenView(std::string_view& token) {
  std::string_view word;
  if (!inner->nextTokenView(word)) return false;
  token =
      stems.stemOf(word, fresh, [this](std::string& stem) { stemWord(stem); });
  return true;
}
