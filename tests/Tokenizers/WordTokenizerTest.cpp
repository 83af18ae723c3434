#include "Tokenizers/WordTokenizer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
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
// span reads; given several sizes, it takes them in turn, so that a short
// read follows a longer one.
class TrickleBuffer : public std::streambuf {
 public:
  TrickleBuffer(const std::string& text, std::size_t step)
      : TrickleBuffer(text, std::vector<std::size_t>{step}) {}
  TrickleBuffer(const std::string& text, std::vector<std::size_t> steps)
      : data(text), pieces(std::move(steps)) {}

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    const std::size_t piece = pieces[reads++ % pieces.size()];
    const std::size_t take =
        std::min({piece, data.size() - at, static_cast<std::size_t>(n)});
    std::memcpy(s, data.data() + at, take);
    at += take;
    return static_cast<std::streamsize>(take);
  }

 private:
  std::string data;
  std::vector<std::size_t> pieces;
  std::size_t reads = 0;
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

// The rules applied one byte at a time: the yardstick for a scan that
// classifies many bytes at once.
std::vector<std::string> simpleTokensOf(const std::string& text) {
  const auto isLetter = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  const auto isPunct = [](unsigned char c) {
    return c == '\'' || c == '`' || c == '_' || c == '$' || c == '%';
  };
  std::vector<std::string> tokens;
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const unsigned char c =
        i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    if (i < text.size() &&
        (isLetter(c) || (c >= '0' && c <= '9') || isPunct(c))) {
      word += static_cast<char>(c);
      continue;
    }
    if (std::any_of(word.begin(), word.end(), isLetter)) {
      std::size_t first = 0;
      std::size_t end = word.size();
      while (isPunct(word[first])) ++first;
      while (isPunct(word[end - 1])) --end;
      std::string token = word.substr(first, end - first);
      for (char& t : token) {
        if (t >= 'A' && t <= 'Z') t = static_cast<char>(t - 'A' + 'a');
      }
      tokens.push_back(token);
    }
    word.clear();
  }
  return tokens;
}

// Where two token lists part, or "" when they do not: the lists of a
// megabyte of text would drown a failure message.
std::string whereTheyDiffer(const std::vector<std::string>& got,
                            const std::vector<std::string>& expected) {
  const auto [at, from] =
      std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (at == got.end() && from == expected.end()) return "";
  const auto shown = [](auto it, auto end) {
    return it == end ? std::string("(the end)") : "\"" + *it + "\"";
  };
  return "token " + std::to_string(at - got.begin()) + " is " +
         shown(at, got.end()) + ", not " + shown(from, expected.end());
}

std::vector<std::string> trickledTokensOf(const std::string& text,
                                          std::vector<std::size_t> steps) {
  TrickleBuffer trickle(text, std::move(steps));
  std::istream in(&trickle);
  WordTokenizer tokenizer;
  tokenizer.setInput(&in);
  std::vector<std::string> tokens;
  tokenizer.tokenize(tokens);
  return tokens;
}

// Each byte value as a word's neighbour, inside it, and alone, in every
// position of a group of bytes that a scan may take in at once.
TEST(WordTokenizerTest, EveryByteValueSeparatesOrJoinsAsItsClassSays) {
  for (int value = 0; value < 256; ++value) {
    const std::string c(1, static_cast<char>(value));
    SCOPED_TRACE(value);
    const std::string texts[] = {"ab" + c + "CD",
                                 c + "Word" + c,
                                 c,
                                 c + c + c,
                                 "x" + c,
                                 c + "y",
                                 "9" + c + "9",
                                 "'" + c + "Q" + c + "'",
                                 "%" + c + "%",
                                 "Z" + c + "_" + c + "Z"};
    for (const std::string& text : texts) {
      for (std::size_t pad = 0; pad < 70; ++pad) {
        const std::string padded = std::string(pad, ' ') + text;
        ASSERT_EQ(tokensOf(padded), simpleTokensOf(padded))
            << "pad " << pad << ", text of " << text.size() << " byte(s)";
      }
    }
  }
}

// Words of lengths around the sizes a scan may take in at once, starting at
// every offset of such a group: a word may begin or end at its first or
// last byte, or span two or three of them.
TEST(WordTokenizerTest, WordsAtEveryOffsetAndOfEveryShapeAgreeWithTheRules) {
  const std::size_t lengths[] = {1,  2,  7,  8,  9,  15,  16,  17,  31,
                                 32, 33, 63, 64, 65, 127, 128, 129, 200};
  const char* const shapes[] = {"letters", "Mixed", "'quoted'", "9digits",
                                "$%`_"};
  for (const char* shape : shapes) {
    for (std::size_t length : lengths) {
      std::string word;
      while (word.size() < length) word += shape;
      word.resize(length);
      for (std::size_t offset = 0; offset < 140; ++offset) {
        const std::string text =
            std::string(offset, '.') + word + "-" + word + "\xC3" + word;
        ASSERT_EQ(tokensOf(text), simpleTokensOf(text))
            << shape << ", length " << length << ", offset " << offset;
      }
    }
  }
}

// A megabyte and more of every kind of byte, in runs as text has them, read in
// pieces of sizes that cut words at many places.
TEST(WordTokenizerTest, GeneratedTextAgreesWithTheRulesHoweverItArrives) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> kind(0, 999);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> shortLength(1, 12);
  const std::string punct = "'`_$%";
  std::string text;
  while (text.size() < (3u << 20) / 2) {
    // Now and then a word longer than any read.
    const int k = kind(random) == 0 ? 9 : kind(random) % 9;
    const int length = k == 9 ? 70000 : shortLength(random);
    for (int i = 0; i < length; ++i) {
      const int b = byte(random);
      switch (k) {
        case 0:
        case 1:
        case 2:
          text += static_cast<char>('a' + b % 26);
          break;
        case 3:
          text += static_cast<char>((b & 1 ? 'A' : 'a') + b % 26);
          break;
        case 4:
          text += static_cast<char>('0' + b % 10);
          break;
        case 5:
          text += punct[static_cast<std::size_t>(b) % punct.size()];
          break;
        case 6:
          text += " \t\n.,"[b % 5];
          break;
        case 9:
          text += static_cast<char>(b % 3 ? 'K' : 'k');
          break;
        default:
          text += static_cast<char>(b);
      }
    }
  }
  // Ending in a word, and in a separator after which a read that came
  // short of the one before holds nothing more.
  for (const std::string& whole : {text, text + "."}) {
    const std::vector<std::string> expected = simpleTokensOf(whole);
    ASSERT_GT(expected.size(), 10000u);
    EXPECT_EQ(whereTheyDiffer(tokensOf(whole), expected), "");
    const std::vector<std::size_t> steps[] = {
        {1},     {5},     {63},
        {64},    {65},    {4097},
        {65535}, {65537}, {65536, 3, 700, 64, 1, 20000, 129}};
    for (const std::vector<std::size_t>& step : steps) {
      SCOPED_TRACE(::testing::PrintToString(step) + " byte(s) per read");
      EXPECT_EQ(whereTheyDiffer(trickledTokensOf(whole, step), expected), "");
    }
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
