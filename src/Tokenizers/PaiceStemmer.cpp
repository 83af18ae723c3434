/*
 * Stems a word in rounds: the current last letter picks a section of rules, the first rule in it
 * that fits rewrites the word's end, and the next round starts from the new last letter. Rounds
 * end when a rule says stop, when no rule fits or when the last letter is not lower-case.
 * paiceStemLetters runs the loop in place on counted letters, and paiceStem wraps it for a
 * terminated string. A word's state is in a local Word and the tables are constant, so calls share
 * nothing that changes.
 */
#include "Tokenizers/PaiceStemmer.h"

#include <cassert>
#include <cstring>

namespace {

// A rule's columns are the ending's length less one, the ending, the letters to append, how many
// letters to remove, and then the two flags named here: whether the word must be untouched so far,
// and whether stemming stops afterwards.
constexpr std::int32_t kAnyTime = 0;
constexpr std::int32_t kIntactOnly = 1;
constexpr std::int32_t kContinue = 0;
constexpr std::int32_t kStop = 1;

// Closes every section; an empty ending is what ends the scan.
constexpr PaiceRule kSentinel = {0, "", "", 0, kAnyTime, kStop};

// Each section holds the rules whose ending ends in its letter, in the order
// they are tried: the first one that fits wins, so order is behaviour.
constexpr PaiceRule kRulesA[] = {{1, "ia", "", 2, kIntactOnly, kStop},
                                 {0, "a", "", 1, kIntactOnly, kStop},
                                 kSentinel};
constexpr PaiceRule kRulesB[] = {{1, "bb", "", 1, kAnyTime, kStop}, kSentinel};
// "analytic" loses three letters and gains s, giving "analys".
constexpr PaiceRule kRulesC[] = {{3, "ytic", "s", 3, kAnyTime, kStop},
                                 {1, "ic", "", 2, kAnyTime, kContinue},
                                 {1, "nc", "t", 1, kAnyTime, kContinue},
                                 kSentinel};
// "ied" stands before "ed" so that "tried" becomes "try"; "ceed" turns "proceed" into "process".
constexpr PaiceRule kRulesD[] = {{1, "dd", "", 1, kAnyTime, kStop},
                                 {2, "ied", "y", 3, kAnyTime, kContinue},
                                 {3, "ceed", "ss", 2, kAnyTime, kStop},
                                 {2, "eed", "", 1, kAnyTime, kStop},
                                 {1, "ed", "", 2, kAnyTime, kContinue},
                                 {3, "hood", "", 4, kAnyTime, kContinue},
                                 kSentinel};
constexpr PaiceRule kRulesE[] = {{0, "e", "", 1, kAnyTime, kContinue},
                                 kSentinel};
// "belief" becomes "believ", which is also what "believe" leaves once its e is gone.
constexpr PaiceRule kRulesF[] = {{3, "lief", "v", 1, kAnyTime, kStop},
                                 {1, "if", "", 2, kAnyTime, kContinue},
                                 kSentinel};
constexpr PaiceRule kRulesG[] = {{2, "ing", "", 3, kAnyTime, kContinue},
                                 {2, "iag", "y", 3, kAnyTime, kStop},
                                 {1, "ag", "", 2, kAnyTime, kContinue},
                                 {1, "gg", "", 1, kAnyTime, kStop},
                                 kSentinel};
constexpr PaiceRule kRulesH[] = {{1, "th", "", 2, kIntactOnly, kStop},
                                 {4, "guish", "ct", 5, kAnyTime, kStop},
                                 {2, "ish", "", 3, kAnyTime, kContinue},
                                 kSentinel};
// The first rule serves untouched words. After another rule the second applies: "happier" loses
// "er" and "happi" becomes "happy".
constexpr PaiceRule kRulesI[] = {{0, "i", "", 1, kIntactOnly, kStop},
                                 {0, "i", "y", 1, kAnyTime, kContinue},
                                 kSentinel};
// The rules for "sion" and "siv" append a j that is respelled here: "decision" becomes "decij" and
// then "decid", as "decisive" does.
constexpr PaiceRule kRulesJ[] = {
    {1, "ij", "d", 1, kAnyTime, kStop},   {2, "fuj", "s", 1, kAnyTime, kStop},
    {1, "uj", "d", 1, kAnyTime, kStop},   {1, "oj", "d", 1, kAnyTime, kStop},
    {2, "hej", "r", 1, kAnyTime, kStop},  {3, "verj", "t", 1, kAnyTime, kStop},
    {3, "misj", "t", 2, kAnyTime, kStop}, {1, "nj", "d", 1, kAnyTime, kStop},
    {0, "j", "s", 1, kAnyTime, kStop},    kSentinel};
// A letter without rules still has a section, so that the scan finds its sentinel and stemming
// ends.
constexpr PaiceRule kRulesK[] = {kSentinel};
// Longer endings precede the shorter ones they contain, as "iabl" does "abl". "probability"
// arrives as "probabil", becomes "probabl" by "bil" and then "prob" by "abl".
constexpr PaiceRule kRulesL[] = {{5, "ifiabl", "", 6, kAnyTime, kStop},
                                 {3, "iabl", "y", 4, kAnyTime, kStop},
                                 {2, "abl", "", 3, kAnyTime, kContinue},
                                 {2, "ibl", "", 3, kAnyTime, kStop},
                                 {2, "bil", "l", 2, kAnyTime, kContinue},
                                 {1, "cl", "", 1, kAnyTime, kStop},
                                 {3, "iful", "y", 4, kAnyTime, kStop},
                                 {2, "ful", "", 3, kAnyTime, kContinue},
                                 {1, "ul", "", 2, kAnyTime, kStop},
                                 {2, "ial", "", 3, kAnyTime, kContinue},
                                 {2, "ual", "", 3, kAnyTime, kContinue},
                                 {1, "al", "", 2, kAnyTime, kContinue},
                                 {1, "ll", "", 1, kAnyTime, kStop},
                                 kSentinel};
constexpr PaiceRule kRulesM[] = {{2, "ium", "", 3, kAnyTime, kStop},
                                 {1, "um", "", 2, kIntactOnly, kStop},
                                 {2, "ism", "", 3, kAnyTime, kContinue},
                                 {1, "mm", "", 1, kAnyTime, kStop},
                                 kSentinel};
// "een" removes nothing and stops, which shields "between" from the "en" rule below it.
constexpr PaiceRule kRulesN[] = {{3, "sion", "j", 4, kAnyTime, kContinue},
                                 {3, "xion", "ct", 4, kAnyTime, kStop},
                                 {2, "ion", "", 3, kAnyTime, kContinue},
                                 {2, "ian", "", 3, kAnyTime, kContinue},
                                 {1, "an", "", 2, kAnyTime, kContinue},
                                 {2, "een", "", 0, kAnyTime, kStop},
                                 {1, "en", "", 2, kAnyTime, kContinue},
                                 {1, "nn", "", 1, kAnyTime, kStop},
                                 kSentinel};
constexpr PaiceRule kRulesO[] = {kSentinel};
constexpr PaiceRule kRulesP[] = {{3, "ship", "", 4, kAnyTime, kContinue},
                                 {1, "pp", "", 1, kAnyTime, kStop},
                                 kSentinel};
constexpr PaiceRule kRulesQ[] = {kSentinel};
constexpr PaiceRule kRulesR[] = {{1, "er", "", 2, kAnyTime, kContinue},
                                 {2, "ear", "", 0, kAnyTime, kStop},
                                 {1, "ar", "", 2, kAnyTime, kStop},
                                 {1, "or", "", 2, kAnyTime, kContinue},
                                 {1, "ur", "", 2, kAnyTime, kContinue},
                                 {1, "rr", "", 1, kAnyTime, kStop},
                                 {1, "tr", "", 1, kAnyTime, kContinue},
                                 {2, "ier", "y", 3, kAnyTime, kContinue},
                                 kSentinel};
// "ss" removes nothing and stops, so "process" never reaches the rules that take an s. Of the two
// "s" rules the first strips an untouched word, "cats" to "cat", and the second keeps the s that
// an earlier rule laid bare, as in "caus" from "caused".
constexpr PaiceRule kRulesS[] = {{2, "ies", "y", 3, kAnyTime, kContinue},
                                 {2, "sis", "", 2, kAnyTime, kStop},
                                 {1, "is", "", 2, kAnyTime, kContinue},
                                 {3, "ness", "", 4, kAnyTime, kContinue},
                                 {1, "ss", "", 0, kAnyTime, kStop},
                                 {2, "ous", "", 3, kAnyTime, kContinue},
                                 {1, "us", "", 2, kIntactOnly, kStop},
                                 {0, "s", "", 1, kIntactOnly, kContinue},
                                 {0, "s", "", 0, kAnyTime, kStop},
                                 kSentinel};
// "cept" gives "conceiv" for "concept", and the "eiv" rule stops "conceive" at the same stem.
constexpr PaiceRule kRulesT[] = {{5, "plicat", "y", 4, kAnyTime, kStop},
                                 {1, "at", "", 2, kAnyTime, kContinue},
                                 {3, "ment", "", 4, kAnyTime, kContinue},
                                 {2, "ent", "", 3, kAnyTime, kContinue},
                                 {2, "ant", "", 3, kAnyTime, kContinue},
                                 {3, "ript", "b", 2, kAnyTime, kStop},
                                 {3, "orpt", "b", 2, kAnyTime, kStop},
                                 {3, "duct", "", 1, kAnyTime, kStop},
                                 {4, "sumpt", "", 2, kAnyTime, kStop},
                                 {3, "cept", "iv", 2, kAnyTime, kStop},
                                 {3, "olut", "v", 2, kAnyTime, kStop},
                                 {3, "sist", "", 0, kAnyTime, kStop},
                                 {2, "ist", "", 3, kAnyTime, kContinue},
                                 {1, "tt", "", 1, kAnyTime, kStop},
                                 kSentinel};
constexpr PaiceRule kRulesU[] = {{2, "iqu", "", 3, kAnyTime, kStop},
                                 {2, "ogu", "", 1, kAnyTime, kStop},
                                 kSentinel};
constexpr PaiceRule kRulesV[] = {{2, "siv", "j", 3, kAnyTime, kContinue},
                                 {2, "eiv", "", 0, kAnyTime, kStop},
                                 {1, "iv", "", 2, kAnyTime, kContinue},
                                 kSentinel};
constexpr PaiceRule kRulesW[] = {kSentinel};
constexpr PaiceRule kRulesX[] = {kSentinel};
// "bly" takes only the y, so "probably" goes on as "probabl" to the rules for l; "ply" must
// precede "ly", or "apply" would lose two letters.
constexpr PaiceRule kRulesY[] = {{2, "bly", "", 1, kAnyTime, kContinue},
                                 {2, "ily", "y", 3, kAnyTime, kContinue},
                                 {2, "ply", "", 0, kAnyTime, kStop},
                                 {1, "ly", "", 2, kAnyTime, kContinue},
                                 {2, "ogy", "", 1, kAnyTime, kStop},
                                 {2, "phy", "", 1, kAnyTime, kStop},
                                 {2, "omy", "", 1, kAnyTime, kStop},
                                 {2, "opy", "", 1, kAnyTime, kStop},
                                 {2, "ity", "", 3, kAnyTime, kContinue},
                                 {2, "ety", "", 3, kAnyTime, kContinue},
                                 {2, "lty", "", 2, kAnyTime, kStop},
                                 {4, "istry", "", 5, kAnyTime, kStop},
                                 {2, "ary", "", 3, kAnyTime, kContinue},
                                 {2, "ory", "", 3, kAnyTime, kContinue},
                                 {2, "ify", "", 3, kAnyTime, kStop},
                                 {2, "ncy", "t", 2, kAnyTime, kContinue},
                                 {2, "acy", "", 3, kAnyTime, kContinue},
                                 kSentinel};
constexpr PaiceRule kRulesZ[] = {{1, "iz", "", 2, kAnyTime, kContinue},
                                 {1, "yz", "s", 1, kAnyTime, kStop},
                                 kSentinel};

// Indexed by letter minus 'a', so the order and the 26 entries must match the alphabet.
constexpr const PaiceRule* kSections[26] = {
    kRulesA, kRulesB, kRulesC, kRulesD, kRulesE, kRulesF, kRulesG,
    kRulesH, kRulesI, kRulesJ, kRulesK, kRulesL, kRulesM, kRulesN,
    kRulesO, kRulesP, kRulesQ, kRulesR, kRulesS, kRulesT, kRulesU,
    kRulesV, kRulesW, kRulesX, kRulesY, kRulesZ};

// Capitals pass, though the sections and isVowel know lower case only.
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isVowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// The candidate is the word's first keep letters followed by append; it is
// judged without being built, so that a rejected rule writes nothing.
bool isAcceptable(const char* word, int keep, const char* append) {
  int length = keep;
  while (append[length - keep] != '\0') ++length;
  // Keeps the end of append from being taken as a first letter when nothing is left, as when "ing"
  // would lose all three letters.
  if (length == 0) return false;
  const char first = keep > 0 ? word[0] : append[0];
  // A stem that begins with a vowel needs two letters, such as "ow" from "owing". Any other needs
  // three with a vowel or y among them, so "string" is not cut to "str".
  if (isVowel(first)) return length >= 2;
  if (length < 3) return false;
  for (int i = 0; i < keep; ++i) {
    if (isVowel(word[i]) || word[i] == 'y') return true;
  }
  for (const char* c = append; *c != '\0'; ++c) {
    if (isVowel(*c) || *c == 'y') return true;
  }
  return false;
}

// One word being stemmed: its state lives here, not at file scope, so that
// stemming is reentrant.
struct Word {
  char* letters;
  int last;     // Index of the word's current last letter.
  bool intact;  // No rule has been applied to the word yet.

  bool endsIn(const PaiceRule& rule) const {
    // An ending longer than the word would make tail point before its first letter.
    if (rule.endingLengthLessOne > last) return false;
    const char* tail = letters + last - rule.endingLengthLessOne;
    for (int i = rule.endingLengthLessOne; i >= 0; --i) {
      if (tail[i] != rule.ending[i]) return false;
    }
    return true;
  }

  // Applies the first rule of the section that fits. Returns true when
  // stemming ends: the rule says stop, or no rule fits.
  bool applySection(const PaiceRule* rule) {
    for (; rule->ending[0] != '\0'; ++rule) {
      if (!endsIn(*rule)) continue;
      if (rule->intactOnly && !intact) continue;
      // last + 1 is the current length. No rule removes more letters than its ending has, so after
      // endsIn keep is never negative.
      const int keep = last + 1 - rule->remove;
      if (!isAcceptable(letters, keep, rule->append)) continue;
      int end = keep;
      // No rule appends more than it removes, so the letters written stay within the old word and
      // no extra room is needed.
      for (const char* c = rule->append; *c != '\0'; ++c) letters[end++] = *c;
      last = end - 1;
      intact = false;
      return rule->stop != kContinue;
    }
    return true;
  }
};

}  // namespace

// The section returned ends with the rule whose ending is empty, which is where a scan must stop.
// A capital or other byte would index outside kSections.
const PaiceRule* paiceSection(char lastLetter) {
  assert(lastLetter >= 'a' && lastLetter <= 'z');
  return kSections[lastLetter - 'a'];
}

std::size_t paiceStemLetters(char* letters, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    // The whole word is checked before a letter is written, so one with a digit or apostrophe
    // comes back unchanged at its full length.
    if (!isLetter(letters[i])) return length;
  }
  // With no letters last would be -1 and the loop would read before the word.
  if (length == 0) return 0;
  Word word{letters, static_cast<int>(length) - 1, true};
  // An acceptable stem has at least two letters, so last never drops below 1.
  for (;;) {
    const char letter = letters[word.last];
    // A final capital passes isLetter but has no section, so stemming ends with the word as it
    // stands.
    if (letter < 'a' || letter > 'z') break;
    if (word.applySection(kSections[letter - 'a'])) break;
  }
  return static_cast<std::size_t>(word.last) + 1;
}

bool paiceStem(char* word) {
  const std::size_t length = std::strlen(word);
  for (std::size_t i = 0; i < length; ++i) {
    // Repeats the check of paiceStemLetters because its result cannot tell a refused word from one
    // that stems to itself.
    if (!isLetter(word[i])) return false;
  }
  // The stem is never longer than the word, so the terminator stays within the string's own bytes.
  word[paiceStemLetters(word, length)] = '\0';
  return true;
}
