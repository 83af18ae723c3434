// A stored document is skipped only while its file, its stop-word list and
// its tokenizer chain are as they were, and what an index records is what
// the next run's comparison reads.
#include "Engine/UnchangedFiles.h"

#include <iterator>
#include <string>

#include "gtest/gtest.h"

#include "TempDir.h"

namespace {

constexpr std::uint64_t kStopWords = 0x5709;
constexpr std::uint64_t kChain = 0xC4A1;
constexpr UINT kDoc = 3;

std::string pattern(std::size_t size, char salt = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
  }
  return bytes;
}

class UnchangedFilesTest : public ::testing::Test {
 protected:
  // Asks rule about name as a run does, reading the file through as its
  // index would where it is not unchanged; count is then 0.
  bool ask(tUnchangedFiles& rule, const tDocFacts* stored, UINT& count) {
    InputFile file;
    EXPECT_EQ(file.open(name), InputFile::Status::kOpen);
    rule.setStopWordsHash(kStopWords);
    count = 0;
    if (rule.isUnchanged(uri, file, kChain, stored, kDoc, count)) return true;
    const std::string text(std::istreambuf_iterator<char>(file.stream()),
                           std::istreambuf_iterator<char>{});
    EXPECT_EQ(text, readBytes(name));
    rule.indexed(uri, kDoc);
    return false;
  }
  // What a run that indexed name records of it, as the store keeps it.
  tDocFacts recorded() {
    tUnchangedFiles rule;
    UINT count;
    EXPECT_FALSE(ask(rule, nullptr, count));
    tDocFacts facts;
    EXPECT_TRUE(rule.factsOf(kDoc, facts));
    facts.tokenCount = 7;
    return facts;
  }

  const tTempDir dir{"unchanged"};
  const std::string name = dir / "a.txt";
  const tDocURI uri = "a.txt";
};

// Regression: the bytes compared were hashed by a read of their own beside
// the one indexed; where the two disagree every file looks changed.
TEST_F(UnchangedFilesTest, TheBytesIndexedAreTheBytesComparedAtEverySize) {
  for (const std::size_t size :
       {0, 1, 4095, 4096, 4097, 65535, 65536, 65537, 200001}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(writeBytes(name, pattern(size)));
    const tDocFacts facts = recorded();
    EXPECT_TRUE(facts.hashKnown);
    EXPECT_EQ(facts.stopWordsHash, kStopWords);
    EXPECT_EQ(facts.chainVersion, kChain);
    tUnchangedFiles next;
    UINT count;
    EXPECT_TRUE(ask(next, &facts, count));
    EXPECT_EQ(count, 7u);
    // As many bytes, one of them other.
    ASSERT_TRUE(writeBytes(name, pattern(size, 1)));
    if (size > 0) {
      EXPECT_FALSE(ask(next, &facts, count));
    }
  }
}

TEST_F(UnchangedFilesTest, SkipsOnlyWhatTheSameRulesMadeOfTheSameBytes) {
  ASSERT_TRUE(writeBytes(name, "the vector space model"));
  const tDocFacts facts = recorded();
  const struct {
    const char* what;
    void (*change)(tDocFacts&);
    bool unchanged;
  } kCases[] = {
      {"as recorded", [](tDocFacts&) {}, true},
      {"no hash recorded", [](tDocFacts& f) { f.hashKnown = false; }, false},
      {"another stop-word list", [](tDocFacts& f) { ++f.stopWordsHash; },
       false},
      {"another chain version", [](tDocFacts& f) { ++f.chainVersion; }, false},
      {"other bytes, the same untrusted identity",
       [](tDocFacts& f) { f.contentHash[1] ^= 1; }, false},
      // A trusted identity stands for the bytes: they are not read.
      {"other bytes, the same trusted identity",
       [](tDocFacts& f) {
         f.identityTrusted = true;
         f.contentHash[1] ^= 1;
       },
       true},
      {"the same bytes, another trusted identity",
       [](tDocFacts& f) {
         f.identityTrusted = true;
         ++f.file.modifiedNanoseconds;
       },
       true},
      {"other bytes, another trusted identity",
       [](tDocFacts& f) {
         f.identityTrusted = true;
         ++f.file.modifiedNanoseconds;
         f.contentHash[0] ^= 1;
       },
       false},
      {"a trusted identity, another stop-word list",
       [](tDocFacts& f) {
         f.identityTrusted = true;
         ++f.stopWordsHash;
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    tDocFacts stored = facts;
    c.change(stored);
    tUnchangedFiles rule;
    UINT count;
    EXPECT_EQ(ask(rule, &stored, count), c.unchanged);
    EXPECT_EQ(count, c.unchanged ? 7u : 0u);
    // A file indexed again is recorded anew, as this run found it.
    tDocFacts now;
    EXPECT_EQ(rule.factsOf(kDoc, now), !c.unchanged);
    if (!c.unchanged) {
      EXPECT_EQ(now.contentHash[0], facts.contentHash[0]);
      EXPECT_EQ(now.contentHash[1], facts.contentHash[1]);
      EXPECT_EQ(now.stopWordsHash, kStopWords);
      EXPECT_EQ(now.chainVersion, kChain);
    }
  }
  // Nor is a file of no stored document, or of one indexed in this run.
  UINT count;
  tUnchangedFiles rule;
  EXPECT_FALSE(ask(rule, nullptr, count));
}

// What was learnt of a file is its own document's, not the next one's.
TEST_F(UnchangedFilesTest, AnIndexOfAnotherURIRecordsNothing) {
  ASSERT_TRUE(writeBytes(name, "ranking by cosine"));
  tUnchangedFiles rule;
  UINT count;
  ASSERT_FALSE(ask(rule, nullptr, count));
  tDocFacts facts;
  ASSERT_TRUE(rule.factsOf(kDoc, facts));
  // Indexed again without being asked about: no longer known.
  rule.indexed(uri, kDoc);
  EXPECT_FALSE(rule.factsOf(kDoc, facts));
  InputFile file;
  ASSERT_EQ(file.open(name), InputFile::Status::kOpen);
  ASSERT_FALSE(rule.isUnchanged(uri, file, kChain, nullptr, kDoc, count));
  rule.indexed("b.txt", kDoc + 1);
  EXPECT_FALSE(rule.factsOf(kDoc + 1, facts));
  EXPECT_FALSE(rule.factsOf(kDoc, facts));
}

}  // namespace
