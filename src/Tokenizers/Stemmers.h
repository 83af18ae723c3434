// The stemmers a run may choose, by name: one row each.
#ifndef TOKENIZERS_STEMMERS_H_
#define TOKENIZERS_STEMMERS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// What every stemmer is called as: stems in place the length bytes at
// letters and returns the stem's length, at most length + 1 and at least 1
// unless length is 0; the bytes after the stem are left unspecified. The stem
// depends on the bytes alone, and calls may overlap (no routine keeps state).
// REQUIRES: letters has room for length + 1 bytes.
using tStemRoutine = std::size_t (*)(char* letters, std::size_t length);

struct tStemmer {
  std::string_view name;  // As -s takes it and the collection file holds it.
  tStemRoutine stem;
  // Of its rules, as each stemmer's own constant gives it: what a
  // collection records of the stems it holds.
  std::uint16_t version;
};

// Every stemmer, in the order the usage text names them.
std::span<const tStemmer> stemmers();
// The stemmer called name, exactly; null when there is none ("none" is no
// stemmer but the absence of one).
const tStemmer* findStemmer(std::string_view name);

#endif  // TOKENIZERS_STEMMERS_H_
