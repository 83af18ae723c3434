#include "Tokenizers/PorterWordTokenizer.h"

#include "Tokenizers/PorterStemmer.h"

void PorterWordTokenizer::stemWord(std::string& word) const {
  // The stemmer never lengthens a word, so the word's own characters serve
  // as its buffer and no stem costs an allocation.
  const int last =
      porterStem(word.data(), 0, static_cast<int>(word.size()) - 1);
  word.resize(static_cast<std::size_t>(last + 1));
}
