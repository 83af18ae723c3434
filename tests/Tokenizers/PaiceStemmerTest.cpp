/*
 * Checks a suffix-stripping stemmer at three levels: the rule table it reads, the stems of single
 * words, and a tokenizer that stems the words of another. The table tests walk each letter's
 * section up to the entry with an empty ending, so they depend on that sentinel. The word tests go
 * through stem(), which returns both the verdict of paiceStem and the text left in the buffer,
 * because a refusal must also leave the word as it was. Fixed rows pin exact stems; random words
 * check limits that hold for any input.
 */
#include "Tokenizers/PaiceStemmer.h"

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// Stems a copy held in a heap block of exactly its size, so that the
// sanitizer build sees any access outside the word and its terminator.
std::pair<bool, std::string> stem(const std::string& word) {
  std::unique_ptr<char[]> buffer(new char[word.size() + 1]);
  std::memcpy(buffer.get(), word.c_str(), word.size() + 1);
  // The stemmer gets no length, just the pointer, so the terminator copied above is what marks the
  // end of the word. It works in place, and the result is read back from the same buffer.
  const bool stemmed = paiceStem(buffer.get());
  return {stemmed, buffer.get()};
}

// Spells out the ASCII ranges because std::isalpha depends on the locale and is undefined for
// negative char values. An empty string counts as letters: the random test needs this, since an
// empty word must be accepted, and so do rules that append nothing.
bool isLetters(const std::string& word) {
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Counts rules up to, but not including, the sentinel, so the result is also the sentinel's index.
// An empty section gives 0.
int sectionSize(char letter) {
  int size = 0;
  for (const PaiceRule* rule = paiceSection(letter); rule->ending[0] != '\0';
       ++rule) {
    ++size;
  }
  return size;
}

TEST(PaiceRuleTableTest, HoldsEachSectionsRulesAndSentinel) {
  const std::pair<char, int> sizes[] = {
      {'a', 2}, {'b', 1}, {'c', 3}, {'d', 6},  {'e', 1},  {'f', 2},  {'g', 4},
      {'h', 3}, {'i', 2}, {'j', 9}, {'k', 0},  {'l', 13}, {'m', 4},  {'n', 8},
      {'o', 0}, {'p', 2}, {'q', 0}, {'r', 8},  {'s', 9},  {'t', 14}, {'u', 2},
      {'v', 3}, {'w', 0}, {'x', 0}, {'y', 17}, {'z', 2}};
  int total = 0;
  for (const auto& [letter, size] : sizes) {
    SCOPED_TRACE(std::string(1, letter));
    EXPECT_EQ(sectionSize(letter), size);
    total += sectionSize(letter);
    // With no rules in the section, as for k, this is entry 0. The sentinel must remove and append
    // nothing and have its stop flag set.
    const PaiceRule& sentinel = paiceSection(letter)[sectionSize(letter)];
    EXPECT_EQ(sentinel.endingLengthLessOne, 0);
    EXPECT_STREQ(sentinel.append, "");
    EXPECT_EQ(sentinel.remove, 0);
    EXPECT_EQ(sentinel.intactOnly, 0);
    EXPECT_EQ(sentinel.stop, 1);
  }
  // Catches a row missing from the list above: without {'y', 17} each remaining row would still
  // pass, but the total would be 98.
  EXPECT_EQ(total, 115);
}

TEST(PaiceRuleTableTest, NoRuleLengthensAWordOrCutsPastItsEnding) {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    for (const PaiceRule* rule = paiceSection(letter); rule->ending[0] != '\0';
         ++rule) {
      SCOPED_TRACE(rule->ending);
      const int endingLength = static_cast<int>(std::strlen(rule->ending));
      const int appendLength = static_cast<int>(std::strlen(rule->append));
      EXPECT_LE(endingLength, 6);
      // The stored value is the length minus one, so a six-letter ending has 5. The sentinel
      // breaks this rule, with length 0 and a stored 0, which is why the loop ends before it.
      EXPECT_EQ(rule->endingLengthLessOne, endingLength - 1);
      // Rules are filed under the last letter of their ending, so a rule placed in another section
      // fails here.
      EXPECT_EQ(rule->ending[endingLength - 1], letter);
      EXPECT_TRUE(isLetters(rule->ending) && isLetters(rule->append));
      EXPECT_LE(appendLength, 2);
      // Together with the next check this bounds each step. Removing 5 letters and appending 2
      // takes the 11 of "distinguish" to the 8 of "distinct"; appending more than is removed could
      // outgrow a buffer that has no spare room.
      EXPECT_LE(appendLength, rule->remove);
      EXPECT_LE(rule->remove, endingLength);
      EXPECT_TRUE(rule->intactOnly == 0 || rule->intactOnly == 1);
      EXPECT_TRUE(rule->stop == 0 || rule->stop == 1);
    }
  }
}

// One row per rule, and rows where the intact condition, the acceptability
// of the stem or a protecting rule holds a rule back.
TEST(PaiceStemmerTest, StemsByTheRules) {
  // Many rows need several rules in turn. In "provision", "sion" first becomes a j, giving
  // "provij", and a rule of section j then makes it "provid". The j is an intermediate letter, so
  // a change to either rule shows up in these rows.
  const std::pair<const char*, const char*> cases[] = {
      // Examples whose stems the algorithm's own description gives.
      {"maximum", "maxim"},
      {"reasonably", "reason"},
      {"happily", "happy"},
      {"crying", "cry"},
      {"saying", "say"},
      {"running", "run"},
      {"multiply", "multiply"},
      {"ear", "ear"},
      {"fear", "fear"},
      {"assess", "assess"},
      {"owed", "ow"},
      {"ow", "ow"},
      {"data", "dat"},
      {"via", "via"},
      {"ia", "ia"},
      {"this", "thy"},
      {"thus", "thu"},
      {"focus", "foc"},
      {"bus", "bus"},
      {"provision", "provid"},
      {"succeed", "success"},
      {"proceed", "process"},
      {"distinguish", "distinct"},
      {"relief", "reliev"},
      {"likelihood", "lik"},
      {"identification", "id"},
      {"abilities", "abl"},
      {"application", "apply"},
      {"yrds", "yrd"},
      {"", ""},
      // a
      {"militia", "milit"},
      {"areas", "area"},  // "a" only while intact.
      // b, c
      {"ebb", "eb"},
      {"analytic", "analys"},
      {"heroic", "hero"},
      {"zinc", "zint"},
      // d
      {"add", "ad"},
      {"cried", "cry"},
      {"agreed", "agree"},
      {"jumped", "jump"},
      {"bed", "bed"},  // "b" is no stem.
      {"childhood", "child"},
      // e, f
      {"hope", "hop"},
      {"the", "the"},
      {"motif", "mot"},
      // g
      {"sing", "sing"},
      {"hemiag", "hemy"},
      {"handbag", "handb"},
      {"egg", "eg"},
      // h
      {"earth", "ear"},
      {"moths", "moth"},  // "th" only while intact.
      {"foolish", "fool"},
      // i
      {"alibi", "alib"},
      // j, reached through "sion" and "siv"
      {"confusion", "confus"},
      {"conclusion", "conclud"},
      {"explosion", "explod"},
      {"adhesion", "adher"},
      {"conversion", "convert"},
      {"admission", "admit"},
      {"extension", "extend"},
      {"dispersion", "dispers"},
      {"discussion", "discuss"},
      {"decisive", "decid"},
      // l
      {"justifiable", "just"},
      {"reliable", "rely"},
      {"readable", "read"},
      {"visible", "vis"},
      {"mobility", "mobl"},
      {"cycle", "cyc"},
      {"beautiful", "beauty"},
      {"hopeful", "hop"},
      {"consul", "cons"},
      {"partial", "part"},
      {"manual", "man"},
      {"formal", "form"},
      {"realism", "real"},
      {"ball", "bal"},
      // m
      {"premium", "prem"},
      {"albums", "album"},  // "um" only while intact.
      {"programming", "program"},
      // n
      {"complexion", "complect"},
      {"connection", "connect"},
      {"musician", "mus"},
      {"human", "hum"},
      {"screen", "screen"},
      {"golden", "gold"},
      {"inn", "in"},
      // p
      {"friendship", "friend"},
      {"stopping", "stop"},
      // r
      {"player", "play"},
      {"cellar", "cell"},
      {"actor", "act"},
      {"flavour", "flavo"},
      {"purr", "pur"},
      {"theatre", "the"},
      {"happier", "happy"},
      // s
      {"parties", "party"},
      {"analysis", "analys"},
      {"tennis", "ten"},
      {"kindness", "kind"},
      {"famous", "fam"},
      {"cause", "caus"},  // "us" only while intact.
      {"cats", "cat"},
      // t
      {"combat", "comb"},
      {"payment", "pay"},
      {"different", "diff"},
      {"assistant", "assist"},
      {"script", "scrib"},
      {"absorption", "absorb"},
      {"conduct", "conduc"},
      {"assumption", "assum"},
      {"reception", "receiv"},
      {"solution", "solv"},
      {"resist", "resist"},
      {"artist", "art"},
      {"setting", "set"},
      // u, v
      {"antique", "ant"},
      {"catalogue", "catalog"},
      {"receive", "receiv"},
      {"active", "act"},
      // y
      {"quickly", "quick"},
      {"biology", "biolog"},
      {"philosophy", "philosoph"},
      {"economy", "econom"},
      {"entropy", "entrop"},
      {"purity", "pur"},
      {"society", "socy"},
      {"faculty", "facul"},
      {"chemistry", "chem"},
      {"library", "libr"},
      {"history", "hist"},
      {"simplify", "simpl"},
      {"frequency", "frequ"},
      {"privacy", "priv"},
      // z
      {"showbiz", "showb"},
      {"analyze", "analys"},
      // Upper case is a letter but selects no section.
      {"MAXIMUM", "MAXIMUM"},
      {"Cats", "Cat"},
      {"runNing", "runN"},
  };
  for (const auto& [word, expected] : cases) {
    SCOPED_TRACE(word);
    // True means the word was accepted, not that it changed: "ear" and the empty word return true
    // as they are. Wrapping the expected stem in std::string gives both pairs the same type and
    // compares text, not pointers.
    EXPECT_EQ(stem(word), std::make_pair(true, std::string(expected)));
  }
}

TEST(PaiceStemmerTest, RefusesWordsWithANonLetter) {
  // The non-letter stands first, in the middle or last, so the whole word has to be checked before
  // anything is cut: "cat's" ends in a removable s, yet must come back whole. The bytes 0xE9 and
  // 0x80 are negative where char is signed.
  for (const char* word :
       {"cat's", "1990s", "x86", "e-mail", "running_", "caf\xe9", "\x80s"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(stem(word), std::make_pair(false, std::string(word)));
  }
}

// Random words of letters in both cases, digits and apostrophes, so that
// every rule, the refusal and the case stop meet words of every length.
TEST(PaiceStemmerTest, NeverLengthensEmptiesOrTouchesARefusedWord) {
  // The order matters. The first 32 characters are a to z and then "aeiouy" once more, which is
  // exactly the range lowerOf draws from, so capitals, digits and the apostrophe must stay behind
  // them. The repeated letters make vowels and common endings likelier.
  const char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzaeiouyaeiouysnltdegABCDEFGHIJKLMNOPQRSTUVWXYZ"
      "0123456789'";
  std::mt19937 random(20240605);
  std::uniform_int_distribution<int> lengthOf(0, 40);
  // sizeof counts the terminator and the distribution includes its upper bound, hence minus 2: the
  // last index drawn is the apostrophe's.
  std::uniform_int_distribution<int> letterOf(0, sizeof kAlphabet - 2);
  std::uniform_int_distribution<int> lowerOf(0, 31);
  for (int i = 0; i < 200000; ++i) {
    std::string word(lengthOf(random), ' ');
    // Half the words are lower case only, as the word tokenizer hands them
    // on, so that long rule chains are walked too.
    const bool lowerOnly = i % 2 == 0;
    for (char& c : word) {
      // In the mixed half each character has 11 chances in 82 of being a digit or apostrophe, so
      // long words there are nearly always refused. The lower-case half is what exercises stemming
      // at length.
      c = kAlphabet[lowerOnly ? lowerOf(random) : letterOf(random)];
    }
    SCOPED_TRACE(word);
    const auto [stemmed, result] = stem(word);
    if (!isLetters(word)) {
      ASSERT_FALSE(stemmed);
      ASSERT_EQ(result, word);
      continue;
    }
    ASSERT_TRUE(stemmed);
    ASSERT_LE(result.size(), word.size());
    ASSERT_TRUE(isLetters(result));
    // Compares both ways: a word with letters must keep at least one, and the empty word must stay
    // empty.
    ASSERT_EQ(result.empty(), word.empty());
  }
}

TEST(PaiceWordTokenizerTest, StemsEachWordOfTheTokenizerBelow) {
  // Mixes capitals, punctuation, an apostrophe and digits. The stemmer itself leaves capitals
  // alone, so "run" from "RUNNING" shows that the words reach it already in lower case, while
  // "cat's" and "1990s" are refused and must still come out as tokens.
  std::istringstream in(
      "The Runners were RUNNING happily; cat's 1990s data. Provision");
  PaiceWordTokenizer tokenizer(new WordTokenizer);
  tokenizer.setInput(&in);
  std::vector<std::string> tokens;
  std::string token;
  while (tokenizer.nextToken(token)) tokens.push_back(token);
  EXPECT_EQ(tokens,
            (std::vector<std::string>{"the", "run", "wer", "run", "happy",
                                      "cat's", "1990s", "dat", "provid"}));
  EXPECT_EQ(token, "provid");  // Left as the last call made it.
  // The end is lasting: asking again after it gives false again.
  EXPECT_FALSE(tokenizer.nextToken(token));

  std::istringstream again("abilities ow");
  tokenizer.setInput(&again);
  // A new input revives a tokenizer that had reached its end. The vector still holds the nine
  // earlier tokens, so the two expected below also show that tokenize() replaces the contents and
  // does not append.
  tokenizer.tokenize(tokens);
  EXPECT_EQ(tokens, (std::vector<std::string>{"abl", "ow"}));
}

}  // namespace
