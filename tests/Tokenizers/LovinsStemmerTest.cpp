/*
 * Checks the Lovins stemmer, which cuts an ending from a word where the ending's condition allows
 * and then recodes the tail of the stem. The tables are pinned by counts, listed words have their
 * stems spelled out, and the search is compared with a plain scan of the same table. Two helpers
 * drive the length-byte and the plain-buffer entry points, and expectStems demands the same answer
 * of both. Recoding can lengthen a stem by one letter, so the helpers' buffers carry a spare byte.
 * The final test runs the stemmer behind a tokenizer.
 */
#include "Tokenizers/LovinsStemmer.h"

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

using ::testing::ElementsAre;

// Both stemming helpers put the word in a buffer of exactly the size the
// routine may use, so that the sanitizer build sees any stray access.

// REQUIRES: word.size() <= 255.
std::string stemPrefixed(const std::string& word) {
  const std::size_t length = word.size();
  // Byte 0 holds the length, the letters follow, and one byte is spare for growth: "metr" takes 6
  // bytes and comes back as "meter" with 5 in byte 0.
  auto buffer = std::make_unique<unsigned char[]>(length + 2);
  buffer[0] = static_cast<unsigned char>(length);
  std::memcpy(buffer.get() + 1, word.data(), length);
  buffer[length + 1] = 0;
  lovinsStem(buffer.get());
  return std::string(reinterpret_cast<const char*>(buffer.get() + 1),
                     buffer[0]);
}

std::string stemLetters(const std::string& word) {
  auto buffer = std::make_unique<char[]>(word.size() + 1);
  std::memcpy(buffer.get(), word.data(), word.size());
  // The call stems the buffer in place and returns the new length. The string constructor reads
  // the buffer only once both arguments are evaluated, so it sees the stemmed letters.
  return std::string(buffer.get(),
                     lovinsStemLetters(buffer.get(), word.size()));
}

std::string recode(const std::string& stem) {
  auto buffer = std::make_unique<char[]>(stem.size() + 1);
  std::memcpy(buffer.get(), stem.data(), stem.size());
  return std::string(buffer.get(), lovinsRecode(buffer.get(), stem.size()));
}

// Removal by a plain scan of the table, longest candidate first: what the
// stemmer's search structure must agree with.
std::string stemByScanningTheTable(const std::string& word) {
  // Words of one or two letters are returned as they are, without recoding.
  if (word.size() <= 2) return word;
  // A stem keeps at least 2 letters and no ending is longer than 11, so the scan starts at the
  // larger of 2 and size - 11. The test on 13 keeps the unsigned subtraction from wrapping: 5 - 11
  // would be a huge index.
  const std::size_t first = word.size() <= 13 ? 2 : word.size() - 11;
  std::size_t stem = word.size();
  // Moving p right shortens the candidate. In "nationality" p = 2 gives "tionality", which is not
  // listed, and p = 3 gives "ionality", leaving "nat". A refused condition just lets p move on.
  // Since endings are distinct, at most one entry fits a given p.
  for (std::size_t p = first; p < word.size() && stem == word.size(); ++p) {
    for (const LovinsEnding& ending : lovinsEndings()) {
      if (ending.text == std::string_view(word).substr(p) &&
          lovinsConditionHolds(ending.condition, word.data(), p)) {
        stem = p;
      }
    }
  }
  // Recoding runs even when no ending was removed: "tell" still becomes "tel".
  return recode(word.substr(0, stem));
}

void expectStems(
    const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [word, stem] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(stemPrefixed(word), stem);
    EXPECT_EQ(stemLetters(word), stem);
  }
}

TEST(LovinsStemmerTest, EndingTableHoldsTheListedEndings) {
  const auto endings = lovinsEndings();
  EXPECT_EQ(endings.size(), 294u);

  // The largest length, 11, is the bound stemByScanningTheTable relies on; a longer ending would
  // need that changed as well.
  std::map<std::size_t, int> byLength;
  std::set<std::string_view> distinct;
  std::set<char> firstLetters;
  std::vector<std::string_view> withApostrophe;
  for (const LovinsEnding& ending : endings) {
    SCOPED_TRACE(ending.text);
    ++byLength[ending.text.size()];
    EXPECT_TRUE(distinct.insert(ending.text).second) << "listed twice";
    firstLetters.insert(ending.text.front());
    for (char c : ending.text) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '\'');
    }
    if (ending.text.find('\'') != std::string_view::npos) {
      withApostrophe.push_back(ending.text);
    }
  }
  EXPECT_EQ(byLength, (std::map<std::size_t, int>{{1, 6},
                                                  {2, 18},
                                                  {3, 39},
                                                  {4, 48},
                                                  {5, 67},
                                                  {6, 39},
                                                  {7, 40},
                                                  {8, 13},
                                                  {9, 17},
                                                  {10, 4},
                                                  {11, 3}}));
  EXPECT_EQ(firstLetters, (std::set<char>{'\'', 'a', 'e', 'f', 'h', 'i', 'l',
                                          'n', 'o', 's', 'u', 'w', 'y'}));
  EXPECT_THAT(withApostrophe, ElementsAre("'s", "s'"));
  // Fixes which of two near-identical spellings is listed. With "elity" in the table, "fidelity"
  // would offer that longer ending before "ity", whose removal leaves "fidel".
  EXPECT_EQ(distinct.count("elily"), 1u);
  EXPECT_EQ(distinct.count("elity"), 0u);
}

TEST(LovinsStemmerTest, EndingTableGroupsEndingsByCondition) {
  using enum LovinsCondition;
  // The counts add up to 294, so giving one ending another condition changes two of them and fails
  // here.
  const std::map<LovinsCondition, int> expected = {
      {kA, 199}, {kB, 30}, {kC, 6},  {kD, 1},  {kE, 15}, {kF, 8},
      {kG, 2},   {kH, 1},  {kI, 3},  {kJ, 1},  {kK, 1},  {kL, 2},
      {kM, 2},   {kN, 2},  {kO, 1},  {kP, 1},  {kQ, 1},  {kR, 2},
      {kS, 1},   {kT, 1},  {kU, 1},  {kV, 1},  {kW, 1},  {kX, 1},
      {kY, 4},   {kZ, 1},  {kAA, 1}, {kBB, 3}, {kCC, 1}};
  std::map<LovinsCondition, int> counted;
  for (const LovinsEnding& ending : lovinsEndings())
    ++counted[ending.condition];
  EXPECT_EQ(counted, expected);
}

TEST(LovinsStemmerTest, RecodingTableHoldsTheListedRules) {
  EXPECT_EQ(lovinsUndoubledLetters(), "bdglmnprst");
  const auto rules = lovinsPatternRules();
  ASSERT_EQ(rules.size(), 34u);  // With undoubling, 35 recoding rules.

  std::map<char, int> byFinalLetter;
  std::set<std::string_view> patterns;
  for (const LovinsRule& rule : rules) {
    SCOPED_TRACE(rule.pattern);
    ++byFinalLetter[rule.pattern.back()];
    EXPECT_TRUE(patterns.insert(rule.pattern).second) << "listed twice";
  }
  EXPECT_EQ(byFinalLetter, (std::map<char, int>{{'d', 10},
                                                {'l', 1},
                                                {'r', 3},
                                                {'s', 1},
                                                {'t', 8},
                                                {'v', 2},
                                                {'x', 8},
                                                {'z', 1}}));
  // exceptAfter is a set of letters, any of which blocks the rule when it stands before the
  // pattern: "ul" becomes "l" in "ambul" but not in "paul", "iul" or "soul".
  std::map<std::string_view, std::string_view> exceptions;
  for (const LovinsRule& rule : rules) {
    if (!rule.exceptAfter.empty()) exceptions[rule.pattern] = rule.exceptAfter;
  }
  EXPECT_EQ(exceptions,
            (std::map<std::string_view, std::string_view>{{"end", "s"},
                                                          {"ul", "aio"},
                                                          {"her", "pt"},
                                                          {"ent", "m"},
                                                          {"et", "n"}}));
}

TEST(LovinsStemmerTest, StemsTheDocumentedExamples) {
  // The expected stems include recoding: "parentage" loses "age" and its "ent" becomes "ens";
  // "exes" loses "es" and "ex" becomes "ec"; "ulness" loses "ness" and "ul" becomes "l".
  expectStems({{"ab", "ab"},
               {"abc", "abc"},
               {"abs", "ab"},
               {"nationality", "nat"},
               {"hopping", "hop"},
               {"rubbing", "rub"},
               {"tell", "tel"},
               {"registr", "register"},
               {"metr", "meter"},
               {"internationalization", "international"},
               {"john's", "john"},
               {"exes", "ec"},
               {"ulness", "l"},
               {"send", "send"},
               {"ascend", "ascens"},
               {"extent", "extens"},
               {"parentage", "parens"},
               {"fidelity", "fidel"},
               {"1990s", "1990"},
               {"1990", "1990"},
               {"20210", "20210"}});
}

// For each condition, words whose ending it lets go and words whose ending it
// keeps; a kept ending leaves the next shorter one to be tried.
TEST(LovinsStemmerTest, RemovesAnEndingOnlyWhereItsConditionHolds) {
  struct Case {
    // Only labels a failure; it is not compared with the condition in the table.
    const char* condition;
    const char* word;
    const char* stem;
  };
  // The stem is the result after fallback and recoding, so a refused ending need not leave the
  // word intact. "vulgarly" keeps "arly" but loses "ly"; "regularly" loses "arly" and "regul" is
  // recoded to "regl"; "absent" loses nothing and still turns into "absens".
  const Case cases[] = {
      {"B", "cubism", "cub"},
      {"B", "prism", "prism"},
      {"C", "current", "cur"},
      {"C", "absent", "absens"},
      {"D", "affectionate", "affect"},
      {"D", "passionate", "passion"},
      {"E", "jumped", "jump"},
      {"E", "freed", "freed"},
      {"F", "golden", "gold"},
      {"F", "oxen", "oxen"},
      {"F", "sheen", "sheen"},
      {"G", "rarefaction", "raref"},
      {"G", "transaction", "transact"},
      {"H", "pattitic", "pat"},
      {"H", "ballitic", "bal"},
      {"H", "politic", "polit"},
      {"I", "rotated", "rot"},
      {"I", "created", "creat"},
      {"I", "bloated", "bloat"},
      {"J", "feminism", "fem"},
      {"J", "jainism", "jain"},
      {"K", "regularly", "regl"},
      {"K", "familiarly", "famili"},
      {"K", "vulgarly", "vulgar"},
      {"L", "provides", "prov"},
      {"L", "glucosides", "glucos"},
      {"L", "guide", "guid"},
      {"L", "oxides", "oxid"},
      {"M", "machine", "mach"},
      {"M", "famine", "famin"},
      {"N", "eating", "eat"},
      {"N", "tsaring", "tsar"},
      {"N", "spring", "spring"},
      {"O", "collars", "col"},
      {"O", "scars", "scar"},
      {"P", "ponies", "pon"},
      {"P", "species", "speci"},
      {"Q", "lotion", "lot"},
      {"Q", "rebellion", "rebellion"},
      {"Q", "union", "union"},
      {"R", "throne", "thr"},
      {"R", "acetone", "aceton"},
      {"R", "methyl", "methyl"},
      {"S", "carton", "cart"},
      {"S", "cauldron", "cauldr"},
      {"S", "mutton", "mutton"},
      {"T", "actor", "act"},
      {"T", "professor", "profes"},
      {"T", "motor", "motor"},
      {"T", "color", "color"},
      {"U", "forum", "for"},
      {"U", "album", "album"},
      {"V", "focus", "foc"},
      {"V", "bonus", "bonus"},
      {"W", "cats", "cat"},
      {"W", "glass", "glas"},
      {"W", "menus", "menus"},
      {"X", "pillar", "pil"},
      {"X", "cukear", "cuke"},
      {"X", "cedar", "cedar"},
      {"X", "pear", "pear"},
      {"Y", "linear", "lin"},
      {"Y", "linearly", "lin"},
      {"Y", "ordeal", "orde"},
      {"Z", "creature", "cr"},
      {"Z", "refeature", "refeatur"},
      {"AA", "polite", "pol"},
      {"AA", "graphite", "graph"},
      {"AA", "granite", "granit"},
      {"BB", "formal", "form"},
      {"BB", "metal", "metal"},
      {"BB", "crystal", "crystal"},
      {"BB", "dual", "dual"},
      {"CC", "salinity", "sal"},
      {"CC", "affinity", "affin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    expectStems({{c.word, c.stem}});
  }
}

// Fails only under the sanitizer, which sees a read before the buffer.
TEST(LovinsStemmerTest, ConditionsReadNothingBeforeATwoLetterStem) {
  // Relies on kCC having the highest value and the values running from 0; a condition placed after
  // it would go untested.
  for (int c = 0; c <= static_cast<int>(LovinsCondition::kCC); ++c) {
    const auto condition = static_cast<LovinsCondition>(c);
    SCOPED_TRACE(c);
    for (const char* stem : {"su", "me", "ul", "in"}) {
      // Exactly two bytes with no terminator, two being the shortest stem a removal may leave. The
      // results are dropped because only the memory accesses matter.
      auto buffer = std::make_unique<char[]>(2);
      std::memcpy(buffer.get(), stem, 2);
      lovinsConditionHolds(condition, buffer.get(), 2);
    }
  }
}

// One row per pattern rule and per context that blocks it.
TEST(LovinsStemmerTest, RecodesByTheFirstMatchingRule) {
  // Undoubling comes first and drops one letter: "alll" becomes "all", and "metrr" becomes "metr",
  // which a pattern rule then turns into "meter". c and x are not undoubled. Specific patterns
  // must win over general ones: "ibex" gives "ibic", where the plain "ex" rule seen in "vex" would
  // give "ibec". A pattern that is the whole stem has no letter before it to block it, so "end"
  // becomes "ens".
  const std::pair<const char*, const char*> cases[] = {
      {"tell", "tel"},
      {"alll", "all"},
      {"acc", "acc"},
      {"axx", "axx"},
      {"metrr", "meter"},
      {"quad", "quas"},
      {"evad", "evas"},
      {"decid", "decis"},
      {"collid", "collis"},
      {"hesperid", "hesperis"},
      {"expand", "expans"},
      {"ascend", "ascens"},
      {"send", "send"},
      {"end", "ens"},
      {"respond", "respons"},
      {"allud", "allus"},
      {"intrud", "intrus"},
      {"ul", "l"},
      {"ambul", "ambl"},
      {"paul", "paul"},
      {"iul", "iul"},
      {"soul", "soul"},
      {"registr", "register"},
      {"metr", "meter"},
      {"parametr", "parameter"},
      {"adher", "adhes"},
      {"cipher", "cipher"},
      {"other", "other"},
      {"excurs", "excur"},
      {"induct", "induc"},
      {"assumpt", "assum"},
      {"absorpt", "absorb"},
      {"permit", "permis"},
      {"extent", "extens"},
      {"moment", "moment"},
      {"convert", "convers"},
      {"compet", "compes"},
      {"cornet", "cornet"},
      {"analyt", "analys"},
      {"reliev", "relief"},
      {"solv", "solut"},
      {"ibex", "ibic"},
      {"index", "indic"},
      {"apex", "apic"},
      {"vortex", "vortic"},
      {"relax", "relac"},
      {"complex", "complec"},
      {"vex", "vec"},
      {"ex", "ec"},
      {"matrix", "matric"},
      {"influx", "influc"},
      {"analyz", "analys"}};
  for (const auto& [stem, recoded] : cases) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(recode(stem), recoded);
  }
}

TEST(LovinsStemmerTest, StemsLongWordsByTheSameRules) {
  for (std::size_t length : {200u, 254u, 255u, 256u, 300u, 5000u}) {
    SCOPED_TRACE(length);
    // k is not an undoubled letter, so the run of k's survives recoding whole. "ableness" has 8
    // letters, which makes the word exactly length long.
    const std::string body(length - 8, 'k');
    if (length <= 255) {
      EXPECT_EQ(stemPrefixed(body + "ableness"), body);
    }
    EXPECT_EQ(stemLetters(body + "ableness"), body);
    // Nothing removed, and the recoding lengthens the word.
    const std::string longer = std::string(length - 4, 'k') + "ister";
    EXPECT_EQ(stemLetters(std::string(length - 4, 'k') + "istr"), longer);
  }
  // 254 letters grow to 255, the longest stem the length byte can hold.
  EXPECT_EQ(stemPrefixed(std::string(250, 'k') + "istr"),
            std::string(250, 'k') + "ister");
}

// A 256-letter stem does not fit the length byte.
TEST(LovinsStemmerTest, LeavesAWordWhoseStemOverflowsTheLengthByte) {
  // 251 + 4 letters just fit the length byte, but the recoded stem would need 256, so the word
  // must come back wholly unchanged, not cut.
  const std::string word = std::string(251, 'k') + "istr";
  EXPECT_EQ(stemPrefixed(word), word);
}

TEST(LovinsStemmerTest, SearchStructureAgreesWithAScanOfTheTable) {
  // The one-letter "x" is below the shortest stem, so the full ending cannot come off there and a
  // shorter one has to be found. With 294 endings and three forms, the 18 stems make 15876 words.
  const char* const stems[] = {"x",    "ab",  "met",  "ryst", "ul",  "sse",
                               "fe",   "uke", "in",   "pp",   "ott", "dr",
                               "1990", "po",  "arti", "os",   "ph",  "ee"};
  std::vector<std::string> words;
  for (const LovinsEnding& ending : lovinsEndings()) {
    for (const char* stem : stems) {
      words.push_back(stem + std::string(ending.text));
      words.push_back(stem + std::string(ending.text) + "s");
      // These words have at least 13 letters, so the scan starts at size - 11, not at a floor of 2
      // that lies further left.
      words.push_back("internation" + std::string(stem) +
                      std::string(ending.text));
    }
  }
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    EXPECT_EQ(stemLetters(word), stemByScanningTheTable(word));
  }
}

TEST(LovinsStemmerTest, RandomWordsNeverBecomeEmptyOrGrowMoreThanALetter) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789'";
  // The raw output of mt19937 is fixed by the standard, and taking it modulo, without a
  // distribution, keeps the words the same on other platforms.
  std::mt19937 random(4);
  for (int round = 0; round < 20000; ++round) {
    std::string word(1 + random() % 300, ' ');
    for (char& c : word) c = alphabet[random() % alphabet.size()];
    SCOPED_TRACE(word);
    const std::string stem = stemLetters(word);
    ASSERT_GE(stem.size(), 1u);
    ASSERT_LE(stem.size(), word.size() + 1);
    // Beyond 255 the entry points cannot agree: a longer word does not fit the length byte, and a
    // stem that overflows it leaves the prefixed word as it was.
    if (word.size() <= 255 && stem.size() <= 255) {
      ASSERT_EQ(stemPrefixed(word), stem);
    }
  }
}

TEST(LovinsWordTokenizerTest, ReplacesEveryTokenByItsStem) {
  // 300 letters with a stem of 296, more than a length byte could hold, so the tokenizer must not
  // be bound by that limit.
  const std::string longWord = std::string(296, 'q') + "ness";
  std::istringstream in("The NATIONALITY of John's 1990s, hopping -- registr " +
                        longWord);
  LovinsWordTokenizer tokenizer(new WordTokenizer);
  tokenizer.setInput(&in);
  std::vector<std::string> tokens;
  std::string token;
  while (tokenizer.nextToken(token)) tokens.push_back(token);
  // Case is folded, "--" yields no token, and "The" may lose its "e" because two letters remain.
  EXPECT_THAT(tokens, ElementsAre("th", "nat", "of", "john", "1990", "hop",
                                  "register", std::string(296, 'q')));
  // A further call after the end must still report false.
  EXPECT_FALSE(tokenizer.nextToken(token));
}

}  // namespace
