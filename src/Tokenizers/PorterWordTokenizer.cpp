#include "Tokenizers/PorterWordTokenizer.h"

#include "Tokenizers/PorterStemmer.h"

bool PorterWordTokenizer::nextToken(std::string& token) {
  if (!inner->nextToken(token)) return false;
  // The stemmer never lengthens a word, so the token's own characters serve
  // as its buffer and no token costs an allocation.
  const int last =
      porterStem(token.data(), 0, static_cast<int>(token.size()) - 1);
  token.resize(static_cast<std::size_t>(last + 1));
  return true;
}
