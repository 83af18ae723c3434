#include "Tokenizers/PorterStemmer.h"

#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// One suffix rule. A rule whose suffix matches ends its step, whether or not
// the measure then allows the change, so a long suffix stands before the
// shorter suffixes it ends in.
struct Rule {
  std::string_view suffix;
  std::string_view replacement;
  // When not empty, the suffix counts only after a non-empty stem whose last
  // character is one of these.
  std::string_view stemEndsIn = {};
};

// Unconditional: the measure never blocks a plural. "ss" is its own
// replacement so that a final ss keeps its s.
constexpr Rule kStep1aRules[] = {
    {"sses", "ss"}, {"ies", "i"}, {"ss", "ss"}, {"s", ""}};

// Restores the e that "ed" or "ing" took with them.
constexpr Rule kStep1bRules[] = {{"at", "ate"}, {"bl", "ble"}, {"iz", "ize"}};

// Grouped by the second-to-last character of the suffix.
constexpr Rule kStep2Rules[] = {
    {"ational", "ate"}, {"tional", "tion"}, {"enci", "ence"},
    {"anci", "ance"},   {"izer", "ize"},    {"bli", "ble"},
    {"alli", "al"},     {"entli", "ent"},   {"eli", "e"},
    {"ousli", "ous"},   {"ization", "ize"}, {"ation", "ate"},
    {"ator", "ate"},    {"alism", "al"},    {"iveness", "ive"},
    {"fulness", "ful"}, {"ousness", "ous"}, {"aliti", "al"},
    {"iviti", "ive"},   {"biliti", "ble"},  {"logi", "log"}};

// Grouped by the last character of the suffix.
constexpr Rule kStep3Rules[] = {
    {"icate", "ic"}, {"ative", ""}, {"alize", "al"}, {"iciti", "ic"},
    {"ical", "ic"},  {"ful", ""},   {"ness", ""}};

// Grouped by the second-to-last character of the suffix.
constexpr Rule kStep4Rules[] = {
    {"al", ""},   {"ance", ""},      {"ence", ""}, {"er", ""},    {"ic", ""},
    {"able", ""}, {"ible", ""},      {"ant", ""},  {"ement", ""}, {"ment", ""},
    {"ent", ""},  {"ion", "", "st"}, {"ou", ""},   {"ism", ""},   {"ate", ""},
    {"iti", ""},  {"ous", ""},       {"ive", ""},  {"ize", ""}};

static_assert(std::size(kStep2Rules) == 21);
static_assert(std::size(kStep3Rules) == 7);
static_assert(std::size(kStep4Rules) == 19);

// The rules of a table whose suffixes share one selecting character.
struct RuleRange {
  unsigned char begin = 0;
  unsigned char end = 0;
};

using RuleIndex = std::array<RuleRange, 256>;

// Indexes rules by the character fromEnd places before the end of their
// suffix (1: the last), so that a step tests only the suffixes that can match.
template <std::size_t N>
constexpr RuleIndex indexRules(const Rule (&rules)[N], std::size_t fromEnd) {
  static_assert(N < 256);
  RuleIndex index{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view suffix = rules[i].suffix;
    RuleRange& range =
        index[static_cast<unsigned char>(suffix[suffix.size() - fromEnd])];
    if (range.begin == range.end) range.begin = static_cast<unsigned char>(i);
    range.end = static_cast<unsigned char>(i + 1);
  }
  return index;
}

constexpr RuleIndex kStep2Index = indexRules(kStep2Rules, 2);
constexpr RuleIndex kStep3Index = indexRules(kStep3Rules, 1);
constexpr RuleIndex kStep4Index = indexRules(kStep4Rules, 2);

inline bool isVowelLetter(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// The word in b[first..last] and the stem found by the latest suffix test.
// Nothing outside first..last is read or written.
class Stemmer {
 public:
  Stemmer(char* buffer, int firstIndex, int lastIndex)
      : b(buffer), first(firstIndex), last(lastIndex), stemEnd(lastIndex) {}

  int stem() {
    step1a();
    step1b();
    step1c();
    // A word of one character has no second-to-last character to select by.
    if (last > first) {
      applyFirstRule(kStep2Rules, kStep2Index[charFromEnd(1)], 1);
    }
    applyFirstRule(kStep3Rules, kStep3Index[charFromEnd(0)], 1);
    if (last > first) {
      applyFirstRule(kStep4Rules, kStep4Index[charFromEnd(1)], 2);
    }
    step5();
    return last;
  }

 private:
  unsigned char charFromEnd(int back) const {
    return static_cast<unsigned char>(b[last - back]);
  }

  bool isConsonant(int i) const {
    if (isVowelLetter(b[i])) return false;
    if (b[i] != 'y') return true;
    // Each y of a run is the opposite of the one before; the run's first y
    // is a consonant at the start of the word or after a vowel. Walking the
    // run instead of recursing keeps long runs of y off the call stack.
    int runStart = i;
    while (runStart > first && b[runStart - 1] == 'y') --runStart;
    const bool startsConsonant =
        runStart == first || isVowelLetter(b[runStart - 1]);
    return ((i - runStart) % 2 == 0) == startsConsonant;
  }

  // Porter's m of b[first..end]: the number of vowel-consonant pairs.
  int measure(int end) const {
    if (end < first) return 0;
    int m = 0;
    bool previousIsConsonant = !isVowelLetter(b[first]);
    for (int i = first + 1; i <= end; ++i) {
      const bool consonant =
          b[i] == 'y' ? !previousIsConsonant : !isVowelLetter(b[i]);
      if (consonant && !previousIsConsonant) ++m;
      previousIsConsonant = consonant;
    }
    return m;
  }

  bool hasVowel(int end) const {
    bool previousIsConsonant = true;
    for (int i = first; i <= end; ++i) {
      const bool consonant = b[i] == 'y' ? (i == first || !previousIsConsonant)
                                         : !isVowelLetter(b[i]);
      if (!consonant) return true;
      previousIsConsonant = consonant;
    }
    return false;
  }

  bool isDoubleConsonant(int i) const {
    return i >= first + 1 && b[i] == b[i - 1] && isConsonant(i);
  }

  // Consonant, vowel, consonant ending at i, the last not w, x or y: the
  // short syllable after which a final e belongs (hop-e, fil-e).
  bool isShortSyllable(int i) const {
    if (i < first + 2) return false;
    if (b[i] == 'w' || b[i] == 'x' || b[i] == 'y') return false;
    return isConsonant(i) && !isConsonant(i - 1) && isConsonant(i - 2);
  }

  // Sets stemEnd only on success.
  bool endsWith(std::string_view suffix) {
    const int length = static_cast<int>(suffix.size());
    // Most tests fail on the last character; try it before the length.
    if (b[last] != suffix.back()) return false;
    if (length > last - first + 1) return false;
    // Suffixes are a few bytes long: a loop beats a call of memcmp.
    for (int i = 2; i <= length; ++i) {
      if (b[last + 1 - i] != suffix[length - i]) return false;
    }
    stemEnd = last - length;
    return true;
  }

  // Like endsWith, with the rule's demand on the stem.
  bool matches(const Rule& rule) {
    const int previousStemEnd = stemEnd;
    if (!endsWith(rule.suffix)) return false;
    if (rule.stemEndsIn.empty()) return true;
    if (stemEnd >= first &&
        rule.stemEndsIn.find(b[stemEnd]) != std::string_view::npos) {
      return true;
    }
    stemEnd = previousStemEnd;
    return false;
  }

  // Every replacement is at most as long as its suffix, but for the e that
  // step 1b puts back where "ed" or "ing" was, so writes stay within the
  // first..last the call was given.
  void replaceSuffix(std::string_view replacement) {
    std::memcpy(b + stemEnd + 1, replacement.data(), replacement.size());
    last = stemEnd + static_cast<int>(replacement.size());
  }

  // Applies the first rule of rules[range] whose suffix matches, if the stem
  // before it has a measure of at least minMeasure; false if none matches.
  template <std::size_t N>
  bool applyFirstRule(const Rule (&rules)[N], RuleRange range, int minMeasure) {
    for (const Rule* rule = rules + range.begin; rule != rules + range.end;
         ++rule) {
      if (!matches(*rule)) continue;
      if (minMeasure == 0 || measure(stemEnd) >= minMeasure) {
        replaceSuffix(rule->replacement);
      }
      return true;
    }
    return false;
  }

  void step1a() {
    if (b[last] == 's') {
      applyFirstRule(kStep1aRules, {0, std::size(kStep1aRules)}, 0);
    }
  }

  void step1b() {
    if (endsWith("eed")) {
      if (measure(stemEnd) > 0) --last;
      return;
    }
    if (!((endsWith("ed") || endsWith("ing")) && hasVowel(stemEnd))) return;
    last = stemEnd;
    if (applyFirstRule(kStep1bRules, {0, std::size(kStep1bRules)}, 0)) return;
    if (isDoubleConsonant(last)) {
      if (b[last] != 'l' && b[last] != 's' && b[last] != 'z') --last;
    } else if (measure(last) == 1 && isShortSyllable(last)) {
      // The removed suffix left room for the e.
      b[++last] = 'e';
    }
  }

  void step1c() {
    if (endsWith("y") && hasVowel(stemEnd)) b[last] = 'i';
  }

  void step5() {
    const char end = b[last];
    if (end != 'e' && end != 'l') return;
    // Removing a final e leaves the measure as it was, so one serves both.
    const int m = measure(last);
    if (end == 'e' && (m > 1 || (m == 1 && !isShortSyllable(last - 1)))) {
      --last;
    }
    if (b[last] == 'l' && isDoubleConsonant(last) && m > 1) --last;
  }

  char* b;
  int first;
  int last;
  int stemEnd;  // May be first - 1 when the suffix is the whole word.
};

}  // namespace

int porterStem(char* buffer, int first, int last) {
  if (last <= first + 1) return last;
  return Stemmer(buffer, first, last).stem();
}

std::size_t porterStemLetters(char* letters, std::size_t length) {
  return static_cast<std::size_t>(
      porterStem(letters, 0, static_cast<int>(length) - 1) + 1);
}
