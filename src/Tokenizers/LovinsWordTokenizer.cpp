#include "Tokenizers/LovinsWordTokenizer.h"

#include "Tokenizers/LovinsStemmer.h"

// Stems in the token's own storage: no length byte limits its length, and the
// string, reused by the caller, seldom has to grow.
bool LovinsWordTokenizer::nextToken(std::string& token) {
  if (!inner->nextToken(token)) return false;
  const std::size_t length = token.size();
  token.push_back('\0');  // Room for a stem one letter longer than the token.
  token.resize(lovinsStemLetters(token.data(), length));
  return true;
}
