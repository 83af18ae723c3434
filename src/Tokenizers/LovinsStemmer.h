// Lovins' longest-match stemmer.
#ifndef TOKENIZERS_LOVINSSTEMMER_H_
#define TOKENIZERS_LOVINSSTEMMER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Stems in place the length-prefixed word at word: word[0] is the number of
// letters, which follow it and a zero byte. On return word[0] holds the
// stem's length; no terminator is written behind the stem, which may take the
// zero byte's place. Words of two letters or fewer stay as they are, and so
// does a 255-letter word whose stem would have 256, a length word[0] cannot
// hold.
void lovinsStem(unsigned char* word);

// Stems the length bytes at letters in place, however many, and returns the
// stem's length, at most length + 1 and at least 1 unless length is 0.
// REQUIRES: letters has room for length + 1 bytes. No terminator is needed or
// written.
std::size_t lovinsStemLetters(char* letters, std::size_t length);

// Raised whenever some word would get another stem than before, by an
// ending, a condition, a recoding rule or the code that walks them:
// documents stemmed under another version are indexed again. The table of
// known stems in StemmersTest holds the version it was made for and fails
// until both are brought up to date.
constexpr std::uint16_t kLovinsVersion = 1;

// The context test under which an ending may be removed; kA is none.
enum class LovinsCondition : unsigned char {
  kA,
  kB,
  kC,
  kD,
  kE,
  kF,
  kG,
  kH,
  kI,
  kJ,
  kK,
  kL,
  kM,
  kN,
  kO,
  kP,
  kQ,
  kR,
  kS,
  kT,
  kU,
  kV,
  kW,
  kX,
  kY,
  kZ,
  kAA,
  kBB,
  kCC
};

// Whether condition lets an ending be removed that would leave the stem
// letters[0..stemLength). Reads nothing before letters.
// REQUIRES: stemLength >= 2.
bool lovinsConditionHolds(LovinsCondition condition, const char* letters,
                          std::size_t stemLength);

// Recodes the stem letters[0..stemLength) in place, as after ending removal:
// undoubles its final consonant, then applies the first pattern rule that
// matches, if any. Returns the new length, at most stemLength + 1.
// REQUIRES: stemLength >= 2; letters has room for stemLength + 1 bytes.
std::size_t lovinsRecode(char* letters, std::size_t stemLength);

struct LovinsEnding {
  std::string_view text;
  LovinsCondition condition;
};

// Replaces pattern at the end of a stem, unless the letter before the
// pattern is one of exceptAfter.
struct LovinsRule {
  std::string_view pattern;
  std::string_view replacement;
  std::string_view exceptAfter;
};

// The constant tables the routines above are built on, in their order.
std::span<const LovinsEnding> lovinsEndings();
std::span<const LovinsRule> lovinsPatternRules();
// The letters whose doubling at the end of a stem is undone.
std::string_view lovinsUndoubledLetters();

#endif  // TOKENIZERS_LOVINSSTEMMER_H_
