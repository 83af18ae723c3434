// Porter's suffix-stripping stemmer.
#ifndef TOKENIZERS_PORTERSTEMMER_H_
#define TOKENIZERS_PORTERSTEMMER_H_

#include <cstddef>
#include <cstdint>

// Stems the word in buffer[first..last] in place and returns the index of the
// stem's last character. Words of one or two characters come back unchanged,
// and no word loses all of its characters. Bytes are taken as they are: the
// word is expected in lower case, and every byte other than a, e, i, o, u and
// y is a consonant. Never lengthens the word, reads and writes nothing outside
// first..last and needs no terminating zero.
int porterStem(char* buffer, int first, int last);

// As porterStem, on the length bytes at letters; returns the stem's length.
// Reentrant.
std::size_t porterStemLetters(char* letters, std::size_t length);

// Raised whenever some word would get another stem than before, by a rule,
// a condition or the code that walks them: documents stemmed under another
// version are indexed again. The table of known stems in StemmersTest holds
// the version it was made for and fails until both are brought up to date.
constexpr std::uint16_t kPorterVersion = 1;

#endif  // TOKENIZERS_PORTERSTEMMER_H_
