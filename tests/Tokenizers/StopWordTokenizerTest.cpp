/*
 * Writes stop-word lists to a temporary file, builds a StopWordTokenizer from it and checks which
 * words of a text come through. The list has to be on disk before the tokenizer is constructed,
 * since the constructor is what opens it and throws if it cannot.
 */
#include "Tokenizers/StopWordTokenizer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "TempDir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class StopWordTokenizerTest : public ::testing::Test {
 protected:
  void writeList(const std::string& text) { writeBytes(fileName, text); }

  // Declared before fileName, whose initializer uses it; members are initialized in order of
  // declaration.
  const tTempDir dir{"stop"};
  const std::string fileName = dir / "stopwords.txt";
};

TEST_F(StopWordTokenizerTest, DropsListedWords) {
  // The list is split and folded like the text: "'twas" in it drops "twas", and "#" starts no
  // comment, so "list", "of" and "words" are all dropped. Words are compared whole and unstemmed,
  // so "running" leaves "runs". The byte E9 separates words, which makes "caf" the listed word and
  // leaves "s" of the last text.
  const struct {
    const char* list;
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"The, AND; of", "The end of AND", {"end"}},
      {"don't", "Don't stop", {"stop"}},
      {"'twas", "twas it", {"it"}},
      {"# list of words", "a list of words, a word", {"a", "a", "word"}},
      {"1999 42%", "1999 was 42%", {"was"}},
      {"running", "running runs", {"runs"}},
      {"", "Hello, World!", {"hello", "world"}},
      {"the\nthe\nthe", "the", {}},
      {"caf\xE9", "caf caf\xE9s", {"s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    writeList(c.list);
    StopWordTokenizer tokenizer(fileName);
    std::istringstream in(c.text);
    tokenizer.setInput(&in);
    std::vector<std::string> tokens;
    tokenizer.tokenize(tokens);
    EXPECT_EQ(tokens, c.tokens);
  }
}

TEST_F(StopWordTokenizerTest, TokenUntouchedWhenOnlyStopWordsRemain) {
  writeList("the");
  StopWordTokenizer tokenizer(fileName);
  std::istringstream in("word the the");
  tokenizer.setInput(&in);
  std::string token;
  ASSERT_TRUE(tokenizer.nextToken(token));
  EXPECT_FALSE(tokenizer.nextToken(token));
  // The failed call skipped two stop words, yet the caller's string still holds the last token
  // delivered.
  EXPECT_EQ(token, "word");
  EXPECT_TRUE(tokenizer.isStopWord("the"));
  // The lookup itself does not fold case; it expects a word already folded.
  EXPECT_FALSE(tokenizer.isStopWord("The"));
}

// Enough words that many share the first slot their hash picks, with words
// that differ from listed ones by a letter, an ending or their length.
TEST_F(StopWordTokenizerTest, LongListsKeepEveryWordAndNoOther) {
  std::vector<std::string> listed;
  std::string list;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    // Base 26 with the lowest digit first: 30 gives "eb", and "ebing" with the ending; 31 gives
    // "fb" and 2999 "jle".
    for (int n = i; n > 0 || word.empty(); n /= 26) word += char('a' + n % 26);
    listed.push_back(word + (i % 3 == 0 ? "ing" : ""));
    list += listed.back() + (i % 7 == 0 ? "\n" : " ");
  }
  writeList(list);
  StopWordTokenizer tokenizer(fileName);
  for (const std::string& word : listed) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(tokenizer.isStopWord(word));
    EXPECT_FALSE(tokenizer.isStopWord(word + "zzz"));
    EXPECT_FALSE(tokenizer.isStopWord(word + "'"));
    EXPECT_FALSE(tokenizer.isStopWord("q" + word + "q"));
  }
  EXPECT_FALSE(tokenizer.isStopWord(""));
  std::string shouted = listed[30];
  for (char& c : shouted) c = static_cast<char>(c - 'a' + 'A');
  // Reads "EBING kept fb, jle jles", so only "kept" and "jles" may remain.
  std::istringstream in(shouted + " kept " + listed[31] + ", " + listed[2999] +
                        " " + listed[2999] + "s");
  tokenizer.setInput(&in);
  std::vector<std::string> tokens;
  tokenizer.tokenize(tokens);
  EXPECT_EQ(tokens, (std::vector<std::string>{"kept", listed[2999] + "s"}));
}

TEST_F(StopWordTokenizerTest, MissingOrOddListThrows) {
  // Matched in full, number included, for both the absent file and the directory.
  const std::string message =
      "Tokenizers/StopWordTokenizer:11 Failed opening stopword file " +
      fileName;
  EXPECT_THAT([&] { StopWordTokenizer tokenizer(fileName); },
              ThrowsMessage<TrawlException>(message));
  // The same path is reused for each kind of odd file, so the directory must be removed before
  // mkfifo can succeed.
  ASSERT_EQ(::mkdir(fileName.c_str(), 0700), 0);
  EXPECT_THAT([&] { StopWordTokenizer tokenizer(fileName); },
              ThrowsMessage<TrawlException>(message));
  ::rmdir(fileName.c_str());
  ASSERT_EQ(::mkfifo(fileName.c_str(), 0600), 0);  // Must not block.
  // Opening a FIFO for reading normally waits for a writer, and none comes here.
  EXPECT_THAT([&] { StopWordTokenizer tokenizer(fileName); },
              ThrowsMessage<TrawlException>(HasSubstr("stopwords.txt")));
}

}  // namespace
