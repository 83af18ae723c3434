// What every stemming tokenizer owes the chain, whatever its rules.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/PorterWordTokenizer.h"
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

struct tStemmer {
  const char* name;
  std::function<Tokenizer*(Tokenizer*)> over;
};

class StemmingTokenizersTest : public ::testing::TestWithParam<tStemmer> {};

std::vector<std::string> tokensOf(Tokenizer& tokenizer,
                                  const std::string& text) {
  std::istringstream in(text);
  tokenizer.setInput(&in);
  std::vector<std::string> tokens;
  tokenizer.tokenize(tokens);
  return tokens;
}

TEST_P(StemmingTokenizersTest, OneStemPerTokenInOrder) {
  const std::string text =
      "Running relational x 1990s cat's a b52s __init__ generalizations "
      "ies s's ''s'' aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa " +
      std::string(300, 'z') + "ing " + std::string(5000, 'e') + "s";
  WordTokenizer plain;
  const std::vector<std::string> words = tokensOf(plain, text);
  std::unique_ptr<Tokenizer> stemmer(GetParam().over(new WordTokenizer));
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
    std::unique_ptr<Tokenizer> stemmer(
        GetParam().over(new WatchedTokenizer(&destroyed)));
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

INSTANTIATE_TEST_SUITE_P(
    AllStemmers, StemmingTokenizersTest,
    ::testing::Values(tStemmer{"Porter",
                               [](Tokenizer* below) -> Tokenizer* {
                                 return new PorterWordTokenizer(below);
                               }},
                      tStemmer{"Lovins",
                               [](Tokenizer* below) -> Tokenizer* {
                                 return new LovinsWordTokenizer(below);
                               }},
                      tStemmer{"Paice",
                               [](Tokenizer* below) -> Tokenizer* {
                                 return new PaiceWordTokenizer(below);
                               }}),
    [](const ::testing::TestParamInfo<tStemmer>& param) {
      return std::string(param.param.name);
    });

}  // namespace
