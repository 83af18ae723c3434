#include "Tokenizers/WordTokenizer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

std::vector<std::string> tokensOf(const std::string& text) {
  std::istringstream in(text);
  WordTokenizer tokenizer;
  tokenizer.setInput(&in);
  std::vector<std::string> tokens{"stale"};  // tokenize() must empty it.
  tokenizer.tokenize(tokens);
  return tokens;
}

TEST(WordTokenizerTest, SplitsFoldsAndTrims) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Hello, World!", {"hello", "world"}},
      {"don't", {"don't"}},
      {"'quoted'", {"quoted"}},
      {"__init__", {"init"}},
      {"x86_64", {"x86_64"}},
      {"rock'n'roll", {"rock'n'roll"}},
      {"1999 $100 50% ''", {}},
      {"2nd abc123 b52s", {"2nd", "abc123", "b52s"}},
      {"e-mail", {"e", "mail"}},
      {"U.S.A.", {"u", "s", "a"}},
      {"A+B", {"a", "b"}},
      {"caf\xE9", {"caf"}},
      {"", {}},
      {" \t\r\n\v\f.,;:-", {}},
      {"the cat the", {"the", "cat", "the"}},
      {"`$Tick%`", {"tick"}},
      {"42 x 7", {"x"}},
      {std::string("nul\0byte", 8), {"nul", "byte"}},
      {"\x80\xFFword\x7F", {"word"}},
      {"MiXeD CASE", {"mixed", "case"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(tokensOf(text), expected);
  }
}

TEST(WordTokenizerTest, RunsLongerThanTheReadBlock) {
  const std::string huge(200000, 'Q');
  const std::string text = "a " + huge + " b " + huge;
  std::vector<std::string> expected = {"a", std::string(200000, 'q'), "b",
                                       std::string(200000, 'q')};
  EXPECT_EQ(tokensOf(text), expected);
}

// Words the tokenizer hands out from where they lie in its read-ahead, and
// those it must gather across two reads, come out the same: folded, trimmed,
// dropped when they hold no letter.
TEST(WordTokenizerTest, WordsAcrossTheReadBlockBoundary) {
  constexpr std::size_t kBlock = 64 * 1024;
  const std::pair<std::string, std::vector<std::string>> words[] = {
      {"'Hello'", {"hello"}},
      {"x86_64", {"x86_64"}},
      {"1999", {}},
      {"''%%", {}},
      {"MiXeD'S", {"mixed's"}},
      {"ab", {"ab"}},
      {"__INIT__", {"init"}},
      {"A", {"a"}},
      {"e-MAIL", {"e", "mail"}},
  };
  for (const auto& [word, expected] : words) {
    // From a word that ends just before the boundary to one that starts
    // just after it, through every split between.
    for (std::size_t before = 0; before <= word.size() + 1; ++before) {
      const std::string text =
          std::string(kBlock - before, ' ') + word + " Tail";
      SCOPED_TRACE(word + " with " + std::to_string(before) +
                   " byte(s) before the boundary");
      std::vector<std::string> tokens = expected;
      tokens.push_back("tail");
      EXPECT_EQ(tokensOf(text), tokens);
      // Ending the input, with no separator behind it.
      EXPECT_EQ(tokensOf(text.substr(0, text.size() - 5)), expected);
    }
  }
}

// Hands out its text a few bytes per read, as a pipe may, so that most words
// span reads.
class TrickleBuffer : public std::streambuf {
 public:
  TrickleBuffer(const std::string& text, std::size_t step)
      : data(text), piece(step) {}

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    const std::size_t take =
        std::min({piece, data.size() - at, static_cast<std::size_t>(n)});
    std::memcpy(s, data.data() + at, take);
    at += take;
    return static_cast<std::streamsize>(take);
  }

 private:
  std::string data;
  std::size_t piece;
  std::size_t at = 0;
};

TEST(WordTokenizerTest, TokensDoNotDependOnHowTheInputArrives) {
  const std::string text =
      "The QUICK brown fox's 'jump' over__ 42 lazy_dogs, x86 and $HOME%. "
      "e-mail U.S.A. ''' don't";
  const std::vector<std::string> whole = tokensOf(text);
  ASSERT_EQ(whole.size(), 16u);
  for (std::size_t step = 1; step <= 7; ++step) {
    SCOPED_TRACE(step);
    TrickleBuffer trickle(text, step);
    std::istream in(&trickle);
    WordTokenizer tokenizer;
    tokenizer.setInput(&in);
    std::vector<std::string> tokens;
    tokenizer.tokenize(tokens);
    EXPECT_EQ(tokens, whole);
  }
}

TEST(WordTokenizerTest, EndOfInput) {
  std::istringstream in("last");
  WordTokenizer tokenizer;
  tokenizer.setInput(&in);
  std::string token;
  ASSERT_TRUE(tokenizer.nextToken(token));
  EXPECT_EQ(token, "last");
  // The token stays as it was, however often it is asked again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(tokenizer.nextToken(token));
    EXPECT_EQ(token, "last");
  }
  // A new input starts afresh, with nothing read ahead from the old one.
  std::istringstream first("one two three");
  std::istringstream second("four");
  tokenizer.setInput(&first);
  ASSERT_TRUE(tokenizer.nextToken(token));
  tokenizer.setInput(&second);
  ASSERT_TRUE(tokenizer.nextToken(token));
  EXPECT_EQ(token, "four");
  EXPECT_FALSE(tokenizer.nextToken(token));
}

TEST(WordTokenizerTest, NoInputAndUnopenedFiles) {
  WordTokenizer tokenizer;
  std::string token = "kept";
  EXPECT_FALSE(tokenizer.nextToken(token));
  tokenizer.setInput("/nonexistent/file.txt");
  EXPECT_FALSE(tokenizer.nextToken(token));
  EXPECT_EQ(token, "kept");
}

// Counts its own destruction, to show who destroys a stream.
class WatchedStream : public std::istringstream {
 public:
  WatchedStream(const std::string& text, bool* gone)
      : std::istringstream(text), destroyed(gone) {}
  ~WatchedStream() override { *destroyed = true; }

 private:
  bool* destroyed;
};

TEST(WordTokenizerTest, BorrowedStreamsStayTheCallers) {
  bool destroyed = false;
  {
    WatchedStream in("words", &destroyed);
    {
      WordTokenizer tokenizer;
      tokenizer.setInput(&in);
    }
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace
