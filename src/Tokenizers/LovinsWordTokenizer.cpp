#include "Tokenizers/LovinsWordTokenizer.h"

#include "Tokenizers/LovinsStemmer.h"

// TODO(stemmer): stem the token.
bool LovinsWordTokenizer::nextToken(std::string& token) {
  return inner->nextToken(token);
}
