#include "Tokenizers/PaiceWordTokenizer.h"

#include "Tokenizers/PaiceStemmer.h"

// TODO(stemmer): stem the token.
bool PaiceWordTokenizer::nextToken(std::string& token) {
  return inner->nextToken(token);
}
