#include "Tokenizers/LovinsWordTokenizer.h"

#include "Tokenizers/LovinsStemmer.h"

// Stems in the word's own storage: no length byte limits its length, and the
// string, reused by the caller, seldom has to grow.
void LovinsWordTokenizer::stemWord(std::string& word) const {
  const std::size_t length = word.size();
  word.push_back('\0');  // Room for a stem one letter longer than the word.
  word.resize(lovinsStemLetters(word.data(), length));
}
