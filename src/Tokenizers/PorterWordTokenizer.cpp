#include "Tokenizers/PorterWordTokenizer.h"

#include "Tokenizers/PorterStemmer.h"

// TODO(stemmer): stem the token.
bool PorterWordTokenizer::nextToken(std::string& token) {
  return inner->nextToken(token);
}
