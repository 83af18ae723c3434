/*
 * Stems a word in two steps on one buffer: removeEnding takes off the longest ending whose
 * condition accepts the remaining stem, and lovinsRecode then undoubles the final consonant and
 * respells the stem by at most one pattern rule. The ending and rule tables are turned into lookup
 * structures at compile time, so calls only read constants and share no state that changes.
 * lovinsStemLetters is the entry for counted letters, and lovinsStem wraps it for length-prefixed
 * words. Endings are matched in lower case only, and a byte that occurs in no ending simply ends
 * the search.
 */
#include "Tokenizers/LovinsStemmer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

using enum LovinsCondition;

// Grouped by condition, longest first within a group.
constexpr LovinsEnding kEndings[] = {
    {"arizability", kA}, {"antialness", kA},  {"arisations", kA},
    {"arizations", kA},  {"entialness", kA},  {"antaneous", kA},
    {"antiality", kA},   {"arisation", kA},   {"arization", kA},
    {"ativeness", kA},   {"entations", kA},   {"entiality", kA},
    {"entialize", kA},   {"entiation", kA},   {"ionalness", kA},
    {"istically", kA},   {"itousness", kA},   {"izability", kA},
    {"izational", kA},   {"ableness", kA},    {"arizable", kA},
    {"entation", kA},    {"entially", kA},    {"eousness", kA},
    {"ibleness", kA},    {"icalness", kA},    {"ionalism", kA},
    {"ionality", kA},    {"ionalize", kA},    {"iousness", kA},
    {"izations", kA},    {"lessness", kA},    {"ability", kA},
    {"aically", kA},     {"alities", kA},     {"aristic", kA},
    {"arizing", kA},     {"ateness", kA},     {"atingly", kA},
    {"atively", kA},     {"ativism", kA},     {"encible", kA},
    {"entally", kA},     {"entials", kA},     {"entiate", kA},
    {"entness", kA},     {"fulness", kA},     {"ibility", kA},
    {"icalism", kA},     {"icalist", kA},     {"icality", kA},
    {"icalize", kA},     {"icianry", kA},     {"ination", kA},
    {"ingness", kA},     {"ionally", kA},     {"isation", kA},
    {"ishness", kA},     {"istical", kA},     {"iteness", kA},
    {"iveness", kA},     {"ivistic", kA},     {"ivities", kA},
    {"izement", kA},     {"oidally", kA},     {"ousness", kA},
    {"aceous", kA},      {"alness", kA},      {"ancial", kA},
    {"ancies", kA},      {"ariser", kA},      {"arized", kA},
    {"arizer", kA},      {"atable", kA},      {"atives", kA},
    {"efully", kA},      {"encies", kA},      {"encing", kA},
    {"ential", kA},      {"entist", kA},      {"eously", kA},
    {"ialist", kA},      {"iality", kA},      {"ialize", kA},
    {"ically", kA},      {"icance", kA},      {"icians", kA},
    {"icists", kA},      {"ifully", kA},      {"ionals", kA},
    {"ioning", kA},      {"ionist", kA},      {"iously", kA},
    {"istics", kA},      {"lessly", kA},      {"nesses", kA},
    {"oidism", kA},      {"acies", kA},       {"acity", kA},
    {"aical", kA},       {"alist", kA},       {"ality", kA},
    {"alize", kA},       {"arial", kA},       {"aries", kA},
    {"arily", kA},       {"arize", kA},       {"aroid", kA},
    {"ately", kA},       {"ative", kA},       {"ators", kA},
    {"atory", kA},       {"ehood", kA},       {"eless", kA},
    {"elily", kA},       {"ement", kA},       {"enced", kA},
    {"ences", kA},       {"ental", kA},       {"ently", kA},
    {"fully", kA},       {"ially", kA},       {"icant", kA},
    {"ician", kA},       {"icide", kA},       {"icism", kA},
    {"icist", kA},       {"icity", kA},       {"iedly", kA},
    {"ihood", kA},       {"inate", kA},       {"iness", kA},
    {"ional", kA},       {"ioned", kA},       {"ished", kA},
    {"istic", kA},       {"ities", kA},       {"itous", kA},
    {"ively", kA},       {"ivity", kA},       {"oidal", kA},
    {"oides", kA},       {"otide", kA},       {"ously", kA},
    {"able", kA},        {"ably", kA},        {"aric", kA},
    {"ates", kA},        {"ator", kA},        {"eful", kA},
    {"eity", kA},        {"ence", kA},        {"ency", kA},
    {"eous", kA},        {"hood", kA},        {"ials", kA},
    {"ians", kA},        {"ible", kA},        {"ibly", kA},
    {"ical", kA},        {"iers", kA},        {"iful", kA},
    {"ious", kA},        {"ists", kA},        {"less", kA},
    {"lily", kA},        {"ness", kA},        {"ogen", kA},
    {"ward", kA},        {"wise", kA},        {"yish", kA},
    {"acy", kA},         {"aic", kA},         {"ata", kA},
    {"ate", kA},         {"ese", kA},         {"ful", kA},
    {"ial", kA},         {"ian", kA},         {"ics", kA},
    {"ied", kA},         {"ier", kA},         {"ily", kA},
    {"ist", kA},         {"ity", kA},         {"ium", kA},
    {"ive", kA},         {"oid", kA},         {"ous", kA},
    {"'s", kA},          {"ae", kA},          {"ia", kA},
    {"ic", kA},          {"is", kA},          {"s'", kA},
    {"a", kA},           {"e", kA},           {"i", kA},
    {"o", kA},           {"alistically", kB}, {"izationally", kB},
    {"ationally", kB},   {"alistic", kB},     {"ational", kB},
    {"acious", kB},      {"ancing", kB},      {"ations", kB},
    {"aging", kB},       {"alism", kB},       {"anced", kB},
    {"ances", kB},       {"arity", kB},       {"ation", kB},
    {"ingly", kB},       {"ages", kB},        {"ally", kB},
    {"ance", kB},        {"ancy", kB},        {"ants", kB},
    {"atic", kB},        {"ions", kB},        {"isms", kB},
    {"ying", kB},        {"age", kB},         {"ant", kB},
    {"ism", kB},         {"as", kB},          {"ly", kB},
    {"y", kB},           {"allically", kC},   {"enting", kC},
    {"antic", kC},       {"ented", kC},       {"ent", kC},
    {"ish", kC},         {"ionate", kD},      {"eableness", kE},
    {"ariness", kE},     {"elihood", kE},     {"izable", kE},
    {"ature", kE},       {"eness", kE},       {"ening", kE},
    {"edly", kE},        {"ened", kE},        {"enly", kE},
    {"ely", kE},         {"ene", kE},         {"ery", kE},
    {"ed", kE},          {"es", kE},          {"ization", kF},
    {"izers", kF},       {"izing", kF},       {"ized", kF},
    {"izer", kF},        {"ary", kF},         {"ize", kF},
    {"en", kF},          {"ication", kG},     {"action", kG},
    {"itic", kH},        {"ating", kI},       {"idine", kI},
    {"ated", kI},        {"inism", kJ},       {"arly", kK},
    {"ides", kL},        {"ide", kL},         {"ines", kM},
    {"ine", kM},         {"ings", kN},        {"ing", kN},
    {"ars", kO},         {"ies", kP},         {"ion", kQ},
    {"one", kR},         {"yl", kR},          {"on", kS},
    {"or", kT},          {"um", kU},          {"us", kV},
    {"s", kW},           {"ar", kX},          {"early", kY},
    {"ealy", kY},        {"eal", kY},         {"ear", kY},
    {"eature", kZ},      {"ite", kAA},        {"allic", kBB},
    {"als", kBB},        {"al", kBB},         {"inity", kCC},
};

// Rules that end in the same letter stay together and keep their order:
// "bex", "dex", "pex" and "tex" must be tried before "ex".
constexpr LovinsRule kPatternRules[] = {
    {"uad", "uas", ""},    {"vad", "vas", ""},   {"cid", "cis", ""},
    {"lid", "lis", ""},    {"erid", "eris", ""}, {"pand", "pans", ""},
    {"end", "ens", "s"},   {"ond", "ons", ""},   {"lud", "lus", ""},
    {"rud", "rus", ""},    {"ul", "l", "aio"},   {"istr", "ister", ""},
    {"metr", "meter", ""}, {"her", "hes", "pt"}, {"urs", "ur", ""},
    {"uct", "uc", ""},     {"umpt", "um", ""},   {"rpt", "rb", ""},
    {"mit", "mis", ""},    {"ent", "ens", "m"},  {"ert", "ers", ""},
    {"et", "es", "n"},     {"yt", "ys", ""},     {"iev", "ief", ""},
    {"olv", "olut", ""},   {"bex", "bic", ""},   {"dex", "dic", ""},
    {"pex", "pic", ""},    {"tex", "tic", ""},   {"ax", "ac", ""},
    {"ex", "ec", ""},      {"ix", "ic", ""},     {"lux", "luc", ""},
    {"yz", "ys", ""}};

// A doubled letter missing here stays doubled: "stuff" keeps both, while "admitt" becomes "admit".
constexpr std::string_view kUndoubled = "bdglmnprst";

// lovinsConditionHolds reads the last two letters of a stem without testing its length, so no
// removal may leave fewer.
constexpr std::size_t kShortestStem = 2;

// From the table, so that an ending added to it is never beyond the walk.
constexpr std::size_t longestEnding() {
  std::size_t longest = 0;
  for (const LovinsEnding& ending : kEndings) {
    longest = std::max(longest, ending.text.size());
  }
  return longest;
}

// 11 with this table, from "arizability". It limits the walk in removeEnding and sizes its
// candidate array.
constexpr std::size_t kLongestEnding = longestEnding();

// Where char is signed, a byte above 127 would be negative and index far outside the 256-entry
// tables.
constexpr unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }

// The ending index is a trie of the endings read backwards, so one walk from
// the end of the word meets every ending the word ends in, shortest first,
// and stops at the first letter that no ending continues with. Each node
// holds a child for every symbol, so a step costs one load.

// 0 for bytes that occur in no ending.
constexpr std::array<unsigned char, 256> makeSymbols() {
  // Starts all zero, so capitals, digits and bytes above 127 get symbol 0 and stop the walk.
  std::array<unsigned char, 256> symbols{};
  symbols['\''] = 1;
  for (int c = 'a'; c <= 'z'; ++c) {
    symbols[c] = static_cast<unsigned char>(c - 'a' + 2);
  }
  return symbols;
}

constexpr std::array<unsigned char, 256> kSymbol = makeSymbols();
// Symbols 0 to 27. A further symbol in makeSymbols needs this raised, or child would be indexed
// past its end.
constexpr std::size_t kSymbolCount = 28;

struct TrieNode {
  // 0 for none, as the root is nobody's child; so symbol 0 leads nowhere.
  std::array<std::uint16_t, kSymbolCount> child{};
  bool endsEnding = false;         // The path from the root spells an ending.
  LovinsCondition condition = kA;  // That ending's.
};

template <std::size_t kCapacity>
struct Trie {
  // Node 0 is the root, which is why size starts at 1; size is also the index the next new node
  // gets.
  std::array<TrieNode, kCapacity> nodes{};
  std::size_t size = 1;
};

// Enters each ending from its last letter to its first, so endings with a common tail share nodes:
// "ating" and "ing" share those for g, n and i. Endings may hold only letters that kSymbol
// numbers, since another would hang a child under symbol 0 and every unknown byte would then
// follow it.
template <std::size_t kCapacity>
constexpr Trie<kCapacity> buildTrie() {
  Trie<kCapacity> trie;
  for (const LovinsEnding& ending : kEndings) {
    std::size_t node = 0;
    for (std::size_t k = ending.text.size(); k-- > 0;) {
      std::uint16_t& next =
          trie.nodes[node].child[kSymbol[byteOf(ending.text[k])]];
      if (next == 0) next = static_cast<std::uint16_t>(trie.size++);
      node = next;
    }
    trie.nodes[node].endsEnding = true;
    trie.nodes[node].condition = ending.condition;
  }
  return trie;
}

// An ending adds at most one node per letter, so this sum plus one for the root is room enough
// even if no tails were shared.
constexpr std::size_t countLetters() {
  std::size_t letters = 0;
  for (const LovinsEnding& ending : kEndings) letters += ending.text.size();
  return letters;
}

// Built once with room for a node per letter to learn how many it needs.
constexpr std::size_t kTrieSize = buildTrie<1 + countLetters()>().size;
constexpr std::array<TrieNode, kTrieSize> kTrie = buildTrie<kTrieSize>().nodes;

// The run of kPatternRules whose patterns end in one letter. A count of 0, for a letter with no
// rules, gives lovinsRecode an empty range to scan.
struct RuleGroup {
  std::uint8_t first = 0;
  std::uint8_t count = 0;
};

constexpr std::array<RuleGroup, 256> makeRuleGroups() {
  std::array<RuleGroup, 256> groups{};
  for (std::size_t i = 0; i < std::size(kPatternRules); ++i) {
    // The first rule met for a letter fixes where its group begins, and each one adds to count:
    // the patterns in d give first 0 and count 10, and "ul" then gives first 10 and count 1.
    RuleGroup& group = groups[byteOf(kPatternRules[i].pattern.back())];
    if (group.count == 0) group.first = static_cast<std::uint8_t>(i);
    ++group.count;
  }
  return groups;
}

constexpr std::array<RuleGroup, 256> kRuleGroups = makeRuleGroups();

// A group is only a start and a count, so a rule placed away from its fellows would be missed: one
// more pattern in d at the table's end would make the range 0 to 10 and lie outside it. The build
// then fails.
constexpr bool rulesAreGrouped() {
  for (std::size_t i = 0; i < std::size(kPatternRules); ++i) {
    const RuleGroup group =
        kRuleGroups[byteOf(kPatternRules[i].pattern.back())];
    if (i < group.first || i >= group.first + group.count) return false;
  }
  return true;
}

static_assert(rulesAreGrouped(),
              "a letter's pattern rules must be consecutive");

constexpr std::array<bool, 256> makeUndoubled() {
  std::array<bool, 256> undoubled{};
  for (char c : kUndoubled) undoubled[byteOf(c)] = true;
  return undoubled;
}

constexpr std::array<bool, 256> kIsUndoubled = makeUndoubled();

// Returns the length of the stem that removing the longest removable ending
// leaves: length itself when there is none.
std::size_t removeEnding(const char* letters, std::size_t length) {
  struct Candidate {
    std::size_t stemLength;
    LovinsCondition condition;
  };
  // Not initialised: only the first found entries are read. A step of the walk adds at most one,
  // so the longest ending's length is room enough.
  std::array<Candidate, kLongestEnding> candidates;
  std::size_t found = 0;
  // The unsigned subtraction needs length to be at least 2, which lovinsStemLetters sees to. It
  // keeps two letters for the stem: in "ring" only two letters are walked, so "ing" is never
  // reached.
  const std::size_t longest = std::min(length - kShortestStem, kLongestEnding);
  std::size_t node = 0;
  for (std::size_t k = 1; k <= longest; ++k) {
    node = kTrie[node].child[kSymbol[byteOf(letters[length - k])]];
    if (node == 0) break;
    if (kTrie[node].endsEnding) {
      candidates[found++] = {length - k, kTrie[node].condition};
    }
  }
  // A failed condition lets a shorter ending be removed.
  while (found > 0) {
    // Taken from the back, longest first. "trees" has the candidates "s" and "es"; "es" is refused
    // because "tre" ends in e, so "s" goes and "tree" is left.
    const Candidate& candidate = candidates[--found];
    if (lovinsConditionHolds(candidate.condition, letters,
                             candidate.stemLength)) {
      return candidate.stemLength;
    }
  }
  return length;
}

// Compares byte by byte: the library's comparison costs a call, which is
// more than a pattern of at most four letters needs.
bool endsIn(const char* letters, std::size_t length, std::string_view tail) {
  // Without this a short stem would have letters read from before its start.
  if (length < tail.size()) return false;
  const char* at = letters + length - tail.size();
  for (char c : tail) {
    if (*at++ != c) return false;
  }
  return true;
}

}  // namespace

// Each case answers from the stem's length and its last letters alone, so one condition serves
// endings of different spelling. Where thirdLastIs is used, a length test stands before it, and
// the short-circuit keeps it from reading in front of the stem.
bool lovinsConditionHolds(LovinsCondition condition, const char* letters,
                          std::size_t stemLength) {
  assert(stemLength >= 2);
  const std::size_t n = stemLength;
  const char last = letters[n - 1];
  const char secondLast = letters[n - 2];
  // Only behind a length test: the stem may have just two letters.
  const auto thirdLastIs = [&](char c) { return letters[n - 3] == c; };
  switch (condition) {
    case kA:
      return true;
    case kB:
      return n >= 3;
    case kC:
      return n >= 4;
    case kD:
      return n >= 5;
    case kE:
      return last != 'e';
    case kF:
      return n >= 3 && last != 'e';
    case kG:
      return n >= 3 && last == 'f';
    case kH:
      return last == 't' || (last == 'l' && secondLast == 'l');
    case kI:
      return last != 'o' && last != 'e';
    case kJ:
      return last != 'a' && last != 'e';
    case kK:
      return n >= 3 &&
             (last == 'l' || last == 'i' || (last == 'e' && thirdLastIs('u')));
    case kL:
      // After s the letter before it decides, so "os" passes and "as" does not; after another
      // letter only u and x refuse.
      return last == 's' ? secondLast == 'o' : last != 'u' && last != 'x';
    case kM:
      return last != 'a' && last != 'c' && last != 'e' && last != 'm';
    case kN:
      // A three-letter stem must not begin with s: "string" keeps its ending because "str" does,
      // while "adding" loses it and leaves "add".
      return n >= 3 && (n >= 4 || !thirdLastIs('s'));
    case kO:
      return last == 'l' || last == 'i';
    case kP:
      return last != 'c';
    case kQ:
      return n >= 3 && last != 'l' && last != 'n';
    case kR:
      return last == 'n' || last == 'r';
    case kS:
      return last == 't' ? secondLast != 't' : last == 'r' && secondLast == 'd';
    case kT:
      return last == 't' ? secondLast != 'o' : last == 's';
    case kU:
      return last == 'l' || last == 'm' || last == 'n' || last == 'r';
    case kV:
      return last == 'c';
    case kW:
      return last != 's' && last != 'u';
    case kX:
      // The length test guards the third letter from the end alone, so unlike kK this accepts a
      // two-letter stem in l or i.
      return last == 'l' || last == 'i' ||
             (last == 'e' && n >= 3 && thirdLastIs('u'));
    case kY:
      return last == 'n' && secondLast == 'i';
    case kZ:
      return last != 'f';
    case kAA:
      return last == 'd' || last == 'f' || last == 'l' || last == 't' ||
             (last == 'h' && (secondLast == 'p' || secondLast == 't')) ||
             (last == 'r' && (secondLast == 'e' || secondLast == 'o')) ||
             (last == 's' && secondLast == 'e');
    case kBB:
      // Keeps "metal" and "crystal" whole, whose stems would be "met" and "cryst".
      return n >= 3 && !endsIn(letters, n, "met") &&
             !endsIn(letters, n, "ryst");
    case kCC:
      return last == 'l';
  }
  // Every enumerator returns above, so this answers only a value outside the enumeration.
  return false;
}

std::size_t lovinsRecode(char* letters, std::size_t stemLength) {
  assert(stemLength >= 2);
  std::size_t length = stemLength;
  // Undoubling comes first so that the rules see the single letter: "admitt" from "admitting"
  // becomes "admit" and then "admis" by the "mit" rule, the same stem that "admission" reaches
  // through "admiss".
  if (letters[length - 1] == letters[length - 2] &&
      kIsUndoubled[byteOf(letters[length - 1])]) {
    --length;
  }
  const RuleGroup group = kRuleGroups[byteOf(letters[length - 1])];
  for (const LovinsRule& rule :
       std::span(kPatternRules).subspan(group.first, group.count)) {
    if (!endsIn(letters, length, rule.pattern)) continue;
    const std::size_t start = length - rule.pattern.size();
    // With the pattern covering the whole stem, no letter is excluded.
    if (start > 0 &&
        rule.exceptAfter.find(letters[start - 1]) != std::string_view::npos) {
      // An excluded rule does not end the search, since a later one of the group may still match:
      // "send" is refused by "end" for its s and then finds no other.
      continue;
    }
    // copy writes no terminator. "istr", "metr" and "olv" have replacements one letter longer than
    // themselves, which is why the buffer needs a spare byte.
    rule.replacement.copy(letters + start, rule.replacement.size());
    // Returning here means no second rule sees the result: "index" becomes "indic" through "dex"
    // and is done.
    return start + rule.replacement.size();
  }
  return length;
}

// The early return gives both steps the two letters they need. Recoding also runs when no ending
// came off. "resolving" loses "ing" and "resolv" becomes "resolut", the stem that "resolution"
// reaches by losing "ion".
std::size_t lovinsStemLetters(char* letters, std::size_t length) {
  if (length <= kShortestStem) return length;
  return lovinsRecode(letters, removeEnding(letters, length));
}

void lovinsStem(unsigned char* word) {
  constexpr std::size_t kMaxLength = 255;
  const std::size_t length = word[0];
  char* letters = reinterpret_cast<char*>(word + 1);
  // A shorter word grows to at most 255 letters, the extra one falling on the zero byte behind it.
  if (length < kMaxLength) {
    word[0] = static_cast<unsigned char>(lovinsStemLetters(letters, length));
    return;
  }
  // The stem may come out one letter too long for word[0]; stem a copy.
  char work[kMaxLength + 1];
  std::memcpy(work, letters, length);
  const std::size_t stemLength = lovinsStemLetters(work, length);
  // Only the copy has changed so far, so the word is left exactly as it came.
  if (stemLength > kMaxLength) return;
  std::memcpy(letters, work, stemLength);
  word[0] = static_cast<unsigned char>(stemLength);
}

// A view of the static table itself, so it stays valid as long as the program runs.
std::span<const LovinsEnding> lovinsEndings() { return kEndings; }

std::span<const LovinsRule> lovinsPatternRules() { return kPatternRules; }

std::string_view lovinsUndoubledLetters() { return kUndoubled; }
