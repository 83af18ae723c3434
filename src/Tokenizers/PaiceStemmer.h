// The Paice/Husk iterative stemmer and its rule table.
#ifndef TOKENIZERS_PAICESTEMMER_H_
#define TOKENIZERS_PAICESTEMMER_H_

#include <cstddef>
#include <cstdint>

// One rule: a word that ends in ending loses its last remove letters and gains
// append, provided the result is an acceptable stem. A rule that removes and
// appends nothing protects the word: it only ends stemming.
struct PaiceRule {
  std::int32_t endingLengthLessOne;  // From the last letter back to the
                                     // ending's first; 0 in a sentinel.
  const char* ending;                // Empty only in a section's sentinel.
  const char* append;                // Never longer than remove.
  std::int32_t remove;               // Never more than the ending's length.
  std::int32_t intactOnly;  // 1: only while no rule has changed the word.
  std::int32_t stop;        // 1: stemming ends once this rule is applied.
};

// The section of rules tried on a word whose last letter is lastLetter, in
// order, closed by a sentinel with an empty ending.
// REQUIRES: lastLetter is one of a to z.
const PaiceRule* paiceSection(char lastLetter);

// Stems the length letters at letters in place and returns the stem's
// length, never more than length; the bytes after the stem are left
// unspecified. A word that holds a byte other than a letter (A to Z, a to z)
// is its own stem and stays untouched. Only a to z select rules: stemming ends
// at a last letter in upper case. Reentrant. No terminator is needed or
// written.
std::size_t paiceStemLetters(char* letters, std::size_t length);

// As paiceStemLetters, on a zero-terminated word, writing a zero behind the
// stem. Returns false, leaving the word untouched, when it holds a byte that
// is not a letter.
bool paiceStem(char* word);

// Raised whenever some word would get another stem than before, by a rule,
// the acceptability test or the code that walks them: documents stemmed
// under another version are indexed again. The table of known stems in
// StemmersTest holds the version it was made for and fails until both are
// brought up to date.
constexpr std::uint16_t kPaiceVersion = 1;

#endif  // TOKENIZERS_PAICESTEMMER_H_
