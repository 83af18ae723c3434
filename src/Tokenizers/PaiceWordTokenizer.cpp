#include "Tokenizers/PaiceWordTokenizer.h"

#include <cstring>

#include "Tokenizers/PaiceStemmer.h"

bool PaiceWordTokenizer::nextToken(std::string& token) {
  if (!inner->nextToken(token)) return false;
  // The token's own storage serves as the stemming buffer: no rule lengthens
  // a word and a refused word is left untouched, so the result is that of a
  // copy, without allocating one per token.
  if (paiceStem(token.data())) token.resize(std::strlen(token.c_str()));
  return true;
}
