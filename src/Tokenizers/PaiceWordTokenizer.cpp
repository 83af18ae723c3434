#include "Tokenizers/PaiceWordTokenizer.h"

#include <cstring>

#include "Tokenizers/PaiceStemmer.h"

void PaiceWordTokenizer::stemWord(std::string& word) const {
  // The word's own storage serves as the stemming buffer: no rule lengthens
  // a word and a refused word is left untouched, so the result is that of a
  // copy, without allocating one per word.
  if (paiceStem(word.data())) word.resize(std::strlen(word.c_str()));
}
