// What every stemming tokenizer owes the chain, whatever its rules.
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/PorterWordTokenizer.h"
#include "Tokenizers/StemCache.h"
#include "Tokenizers/Stemmers.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// A bottom tokenizer that notes its own destruction.
class WatchedTokenizer : public WordTokenizer {
 public:
  explicit WatchedTokenizer(bool* gone) : destroyed(gone) {}
  ~WatchedTokenizer() override { *destroyed = true; }

 private:
  bool* destroyed;
};

// Every stemmer of the table, as the front end builds it.
class StemmingTokenizersTest : public ::testing::TestWithParam<tStemmer> {
 protected:
  static StemmingTokenizer* over(Tokenizer* below) {
    return new StemmingTokenizer(below, GetParam().stem, GetParam().version);
  }
};

std::vector<std::string> tokensOf(Tokenizer& tokenizer,
                                  const std::string& text) {
  std::istringstream in(text);
  tokenizer.setInput(&in);
  std::vector<std::string> tokens;
  tokenizer.tokenize(tokens);
  return tokens;
}

// Draws the tokens as indexing does, each viewed where the chain keeps it.
std::vector<std::string> viewedTokensOf(Tokenizer& tokenizer,
                                        const std::string& text) {
  std::istringstream in(text);
  tokenizer.setInput(&in);
  std::vector<std::string> tokens;
  for (std::string_view token; tokenizer.nextTokenView(token);) {
    tokens.emplace_back(token);
  }
  return tokens;
}

TEST_P(StemmingTokenizersTest, OneStemPerTokenInOrder) {
  const std::string text =
      "Running relational x 1990s cat's a b52s __init__ generalizations "
      "ies s's ''s'' aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa " +
      std::string(300, 'z') + "ing " + std::string(5000, 'e') + "s";
  WordTokenizer plain;
  const std::vector<std::string> words = tokensOf(plain, text);
  std::unique_ptr<Tokenizer> stemmer(over(new WordTokenizer));
  const std::vector<std::string> stems = tokensOf(*stemmer, text);
  ASSERT_EQ(stems.size(), words.size());
  for (std::size_t i = 0; i < stems.size(); ++i) {
    SCOPED_TRACE(words[i].substr(0, 40));
    EXPECT_FALSE(stems[i].empty());
    EXPECT_LE(stems[i].size(), words[i].size() + 1);
  }
}

TEST_P(StemmingTokenizersTest, InputGoesToTheBottomAndTheTopOwnsTheChain) {
  bool destroyed = false;
  {
    std::unique_ptr<Tokenizer> stemmer(over(new WatchedTokenizer(&destroyed)));
    std::istringstream empty("");
    stemmer->setInput(&empty);
    std::string token = "kept";
    EXPECT_FALSE(stemmer->nextToken(token));
    EXPECT_EQ(tokensOf(*stemmer, "one two").size(), 2u);
    // The same chain serves the next document from its start.
    EXPECT_EQ(tokensOf(*stemmer, "three").size(), 1u);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

// Attached mid-document, a new input yields its own tokens only, however
// many of the old one were drawn ahead to be stemmed.
TEST_P(StemmingTokenizersTest, ANewInputStartsAfresh) {
  std::unique_ptr<StemmingTokenizer> stemmer(over(new WordTokenizer));
  std::string text;
  for (int i = 0; i < 100; ++i) text += "walking ";
  std::istringstream first(text);
  stemmer->setInput(&first);
  std::string token;
  ASSERT_TRUE(stemmer->nextToken(token));
  std::string zebras = "zebras";
  stemmer->stemWord(zebras);
  std::istringstream second("Zebras");
  stemmer->setInput(&second);
  std::vector<std::string> tokens;
  stemmer->tokenize(tokens);
  EXPECT_EQ(tokens, std::vector<std::string>{zebras});
}

// Every stem that comes through the chain, remembered or not, is the one the
// stemmer makes of the token: over far more distinct words than the cache
// holds, so that most slots are taken over and retaken, and again after.
TEST_P(StemmingTokenizersTest, RememberedStemsAreTheStemmersOwn) {
  const char* const roots[] = {"connect", "relat", "general", "happi",
                               "nation",  "run",   "walk",    "sensit",
                               "formal",  "digit", "agree",   "ski"};
  const char* const endings[] = {"",     "s",    "ed",    "ing",    "ion",
                                 "ness", "al",   "ation", "ly",     "ive",
                                 "ies",  "izer", "ement", "fulness"};
  std::vector<std::string> words;
  for (int i = 0; i < 40000; ++i) {
    std::string word = roots[i % std::size(roots)];
    for (int n = i / static_cast<int>(std::size(roots)); n > 0; n /= 7) {
      word += static_cast<char>('a' + n % 7);
    }
    word += endings[i % std::size(endings)];
    words.push_back(word);
  }
  // Just too long to keep, and just short enough.
  words.push_back(std::string(StemCache::kLongestToken, 'e') + "s");
  words.push_back(std::string(StemCache::kLongestToken - 1, 'e') + "s");
  words.push_back("x86_64ing");  // Not all letters: Paice leaves it.
  std::string text;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      text += words[i] + (i % 3 == 0 ? " the " : " ");
    }
  }
  std::unique_ptr<StemmingTokenizer> stemmer(over(new WordTokenizer));
  const std::vector<std::string> stems = tokensOf(*stemmer, text);
  WordTokenizer plain;
  const std::vector<std::string> tokens = tokensOf(plain, text);
  ASSERT_EQ(stems.size(), tokens.size());
  // Viewed, whether in the cache or made afresh, they are the same stems.
  std::unique_ptr<StemmingTokenizer> viewer(over(new WordTokenizer));
  EXPECT_TRUE(viewedTokensOf(*viewer, text) == stems);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < tokens.size() && wrong < 10; ++i) {
    std::string expected = tokens[i];
    stemmer->stemWord(expected);
    if (stems[i] != expected) {
      ++wrong;
      ADD_FAILURE() << tokens[i] << " gave " << stems[i] << ", not "
                    << expected;
    }
  }
}

// A chain prepared as a pipeline's worker prepares it starts with the
// smaller cache and moves to the larger between inputs, after a million
// words: its stems stay those of a chain that never moved.
TEST_P(StemmingTokenizersTest, APreparedChainStemsAlikeWhenItsCacheGrows) {
  std::string text;
  for (int i = 0; i < 90000; ++i) {
    text += "connect" + std::to_string((i * 7919) % 30000) +
            (i % 3 ? "ing " : "ations ") + (i % 5 ? "" : "the ");
  }
  std::unique_ptr<StemmingTokenizer> prepared(over(new WordTokenizer));
  prepared->prepareMemory();
  std::unique_ptr<StemmingTokenizer> plain(over(new WordTokenizer));
  // 14 inputs of about 100,000 words each.
  for (int input = 0; input < 14; ++input) {
    SCOPED_TRACE(input);
    const std::vector<std::string> stems = viewedTokensOf(*prepared, text);
    ASSERT_TRUE(stems == viewedTokensOf(*plain, text));
  }
}

// A mark comes back with the very word it was left on, never with another
// word, not even one of the same stem, and none after startMarks() or once
// releaseMemory() made the chain forget; words too long to remember keep
// none. Over more distinct words than the cache
// holds, so that slots are taken over between a word's occurrences.
TEST_P(StemmingTokenizersTest, MarksComeBackWithTheirWordOnly) {
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    const int word = i % 3 == 0 ? i % 50 : (i * 7919) % 40000;
    text += "connect" + std::to_string(word) + (i % 2 ? "ing " : "ed ");
    if (i % 1000 == 0) text += std::string(StemCache::kLongestToken, 'q') + " ";
  }
  WordTokenizer plain;
  const std::vector<std::string> words = tokensOf(plain, text);
  std::unique_ptr<StemmingTokenizer> stemmer(over(new WordTokenizer));
  std::map<std::string, std::uint32_t> left;
  for (int pass = 0; pass < 2; ++pass) {
    const std::uint64_t epoch = stemmer->startMarks();
    EXPECT_NE(epoch, 0u);
    EXPECT_EQ(stemmer->marksEpoch(), epoch);
    left.clear();
    std::istringstream in(text);
    stemmer->setInput(&in);
    std::size_t i = 0, cameBack = 0, released = words.size() + 64;
    std::string_view tokens[7];
    std::uint32_t marks[7];
    while (const std::size_t n = stemmer->nextMarkedTokens(tokens, marks, 7)) {
      for (std::size_t at = 0; at < n; ++at, ++i) {
        ASSERT_LT(i, words.size());
        const std::string& word = words[i];
        std::string stem = word;
        stemmer->stemWord(stem);
        EXPECT_EQ(tokens[at], stem);
        if (marks[at] == Tokenizer::kUnmarkable) {
          // So are the rest of the 64 words stemmed before a release.
          if (i < released || i >= released + 64) {
            EXPECT_GT(word.size(), StemCache::kLongestToken - 1) << word;
          }
        } else if (marks[at] == Tokenizer::kUnmarked) {
          const auto known = left.find(word);
          const std::uint32_t own =
              known != left.end() ? known->second
                                  : static_cast<std::uint32_t>(left.size() + 1);
          left.emplace(word, own);
          stemmer->markToken(at, own);
        } else {
          const auto known = left.find(word);
          ASSERT_NE(known, left.end()) << word;
          EXPECT_EQ(marks[at], known->second) << word;
          ++cameBack;
        }
      }
      // Mid-batch, the chain forgets what it remembers and goes on alike.
      if (pass == 0 && i > words.size() / 2 && i - n <= words.size() / 2) {
        stemmer->releaseMemory();
        released = i;
      }
    }
    EXPECT_EQ(i, words.size());
    EXPECT_GT(cameBack, words.size() / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(AllStemmers, StemmingTokenizersTest,
                         ::testing::ValuesIn(stemmers().begin(),
                                             stemmers().end()),
                         [](const ::testing::TestParamInfo<tStemmer>& param) {
                           return std::string(param.param.name);
                         });

// The names are the -s values and part of the collection file names; the
// classes named after the stemmers are the rows under another name.
TEST(StemmerTableTest, NamesEachStemmerOnceAndTheClassesAreItsRows) {
  const std::pair<std::string_view, std::function<Tokenizer*(Tokenizer*)>>
      classes[] = {{"porter",
                    [](Tokenizer* below) -> Tokenizer* {
                      return new PorterWordTokenizer(below);
                    }},
                   {"paice",
                    [](Tokenizer* below) -> Tokenizer* {
                      return new PaiceWordTokenizer(below);
                    }},
                   {"lovins", [](Tokenizer* below) -> Tokenizer* {
                      return new LovinsWordTokenizer(below);
                    }}};
  ASSERT_EQ(stemmers().size(), std::size(classes));
  const std::string text =
      "Relational generalizations running happiness x86_64ing agreed skies";
  for (std::size_t i = 0; i < std::size(classes); ++i) {
    const auto& [name, make] = classes[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(stemmers()[i].name, name);
    const tStemmer* row = findStemmer(name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row, &stemmers()[i]);
    std::unique_ptr<Tokenizer> wrapper(make(new WordTokenizer));
    StemmingTokenizer fromRow(new WordTokenizer, row->stem, row->version);
    EXPECT_EQ(tokensOf(*wrapper, text), tokensOf(fromRow, text));
    EXPECT_EQ(wrapper->chainVersion(), fromRow.chainVersion());
  }
  // The front end folds the case itself; "none" is the absence of a row.
  for (const char* other : {"Porter", "none", "", "porter2"}) {
    EXPECT_EQ(findStemmer(other), nullptr) << other;
  }
}

}  // namespace
