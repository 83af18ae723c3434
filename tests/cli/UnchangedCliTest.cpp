// A run costs what it changes: files that hold what they held when indexed
// are not indexed again, a run that changed nothing leaves the collection
// and its image as they were, and whatever the image's state, a run prints,
// exits and stores exactly what it would from the text file alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "Common/InputFile.h"
#include "Engine/SearchEngine.h"
#include "Matchers/AnyMatcher.h"
#include "Rerankers/TFIDFReranker.h"
#include "Tokenizers/PorterStemmer.h"
#include "Tokenizers/StemmingTokenizer.h"
#include "Tokenizers/StopWordTokenizer.h"
#include "cli/CliExpected.h"
#include "cli/CliRunner.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kCol = "collection_porter_stopwords.col";
const std::string kImage = kCol + ".img";
const std::vector<std::string> kFiles = {"a.txt", "b.txt", "c.txt"};

// A file's bytes and what a run that replaced it would change.
struct tSnapshot {
  std::string bytes;
  ino_t inode = 0;
  struct timespec modified {};
  bool operator==(const tSnapshot& other) const {
    return bytes == other.bytes && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

class UnchangedCliTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    writeStopWords();
    write("a.txt", "the vector space model of retrieval");
    write("b.txt", "ranking by cosine of tf idf weights, vector by vector");
    write("c.txt", "a model for ranking: space, weights and the cosine");
    // Their times set back, but their change times are now: within the
    // write-back window, runs compare their bytes.
    for (const std::string& name : kFiles) setModified(name, 1000000000);
    first = run(kFiles);
    ASSERT_EQ(first.status, 0);
    ASSERT_TRUE(exists(kImage));
  }

  void setModified(const std::string& name, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }
  tSnapshot snapshot(const std::string& name) const {
    tSnapshot shot;
    shot.bytes = read(name);
    struct stat info;
    if (::stat(path(name).c_str(), &info) == 0) {
      shot.inode = info.st_ino;
      shot.modified = info.st_mtim;
    }
    return shot;
  }
  // What a run over files prints and stores from the collection file alone,
  // as it is now, in a copy of the directory without the image.
  std::pair<std::string, std::string> withoutImage(
      const std::vector<std::string>& files) {
    const std::string elsewhere = root / "no-image";
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    for (const std::string& name : files) {
      fs::copy_file(path(name), elsewhere + "/" + name);
    }
    fs::copy_file(path("stopwords.txt"), elsewhere + "/stopwords.txt");
    fs::copy_file(path(kCol), elsewhere + "/" + kCol);
    std::string command = "cd '" + elsewhere + "' && '" TRAWL_BINARY "'";
    for (const std::string& name : files) command += " '" + name + "'";
    EXPECT_EQ(std::system((command + " >out").c_str()), 0);
    return {readBytes(elsewhere + "/out"), readBytes(elsewhere + "/" + kCol)};
  }

  tRun first;
};

TEST_F(UnchangedCliTest, AnUnchangedRunPrintsTheSameAndLeavesThePairAsItWas) {
  const tSnapshot col = snapshot(kCol);
  const tSnapshot image = snapshot(kImage);
  // By their bytes, before and after their times are set again.
  for (const bool touched : {false, true}) {
    if (touched) {
      for (const std::string& name : kFiles) setModified(name, 1000000000);
    }
    const tRun again = run(kFiles);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, loadedFrom(kCol, 3) + indexed("a.txt", 4) +
                             indexed("b.txt", 9) + indexed("c.txt", 6) +
                             kStored + kNotQuering);
    EXPECT_TRUE(snapshot(kCol) == col);
    EXPECT_TRUE(snapshot(kImage) == image);
  }
  // The counts printed are those the first run printed.
  const std::string again = run(kFiles).out;
  EXPECT_EQ(again.substr(again.find("Indexing")),
            first.out.substr(first.out.find("Indexing")));
}

// Regression: identity alone would take a file rewritten to the same size
// with its time set back (touch -r) for the file it was.
TEST_F(UnchangedCliTest, AFileRewrittenToTheSameSizeAndTimeIsIndexedAgain) {
  const std::string before = read("a.txt");
  write("a.txt", "the vector space model of relevance");
  ASSERT_EQ(read("a.txt").size(), before.size());
  setModified("a.txt", 1000000000);
  const auto [out, col] = withoutImage({"a.txt"});
  const tRun again = run({"a.txt"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, out);
  EXPECT_EQ(read(kCol), col);
  EXPECT_THAT(run({"-q", "relevance"}).out, HasSubstr("a.txt"));
}

TEST_F(UnchangedCliTest, AChangedStopWordListIndexesWhatItAffectsAgain) {
  writeStopWords("the\nof\nand\na\nvector\n");
  const auto [expectedOut, expectedCol] = withoutImage(kFiles);
  const tRun again = run(kFiles);
  EXPECT_EQ(again.status, 0);
  EXPECT_THAT(again.out, HasSubstr(indexed("b.txt", 7)));
  EXPECT_EQ(again.out, expectedOut);
  EXPECT_EQ(read(kCol), expectedCol);
  // The same list written in another order and with repeats drops the
  // same words: nothing to index again.
  writeStopWords("vector\na\nand\nof\nthe\nthe\n");
  const tSnapshot col = snapshot(kCol);
  EXPECT_EQ(run(kFiles).status, 0);
  EXPECT_TRUE(snapshot(kCol) == col);
}

// Long and short runs of unchanged lines, read through the buffer that
// checks them, lines across its blocks' ends among them: all must give the
// lines the store would write.
TEST_F(UnchangedCliTest, LongAndShortRunsOfUnchangedLinesAreCopiedWhole) {
  std::string words;
  for (int n = 0; n < 60000; ++n) words += "w" + std::to_string(n) + " ";
  write("big.txt", words);
  ASSERT_EQ(run({"big.txt"}).status, 0);
  // New terms at both ends and between, an old one changed in the middle.
  write("e.txt", "aaaa w20000 w20000x zzzz");
  const auto [out, col] = withoutImage({"e.txt"});
  const tRun changed = run({"e.txt"});
  EXPECT_EQ(changed.out, out);
  EXPECT_EQ(read(kCol), col);
  EXPECT_GT(col.size(), 800000u);  // Runs of some 400 KB on both sides.
}

// A run that changed nothing stores nothing, but says "Done" only where its
// store would have succeeded.
TEST_F(UnchangedCliTest, TheLockAndTheStoresChecksStillDecide) {
  const tSnapshot col = snapshot(kCol);
  const tSnapshot image = snapshot(kImage);
  const std::vector<std::pair<std::string, std::function<tRun()>>> kCases = {
      {"a temporary file that cannot be made",
       [&] {
         const tRun failed =
             runFailing(kFiles, {"mkostemp", 1, kCol + ".tmp.*", "ENOSPC"});
         EXPECT_THAT(failed.failed, HasSubstr("mkostemp 1 "));
         return failed;
       }},
      {"a lock that is a link",
       [&] {
         fs::remove(path(kCol + ".lock"));
         fs::create_symlink("elsewhere", path(kCol + ".lock"));
         return run(kFiles);
       }},
  };
  for (const auto& [what, runIt] : kCases) {
    SCOPED_TRACE(what);
    const tRun again = runIt();
    EXPECT_EQ(again.status, 255);
    EXPECT_THAT(again.out, HasSubstr(storeFailed(kCol)));
    EXPECT_TRUE(snapshot(kCol) == col);
    EXPECT_TRUE(snapshot(kImage) == image);
    EXPECT_THAT(temporaries(), ::testing::IsEmpty());
    fs::remove(path(kCol + ".lock"));
  }
  EXPECT_THAT(run(kFiles).out, HasSubstr(kStored));
}

// Whatever state the image is in, a run that indexes, stores and queries
// prints, exits and stores what it does with the text file alone.
TEST_F(UnchangedCliTest, EveryStateOfTheImageGivesTheSameRun) {
  const std::vector<std::string> change = {"-q",    "vector ranking", "b.txt",
                                           "d.txt", "a.txt",          "d.txt"};
  const auto damage = [this](std::size_t at) {
    std::string bytes = read(kImage);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    write(kImage, bytes);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> kStates = {
      {"missing", [&] { fs::remove(path(kImage)); }},
      {"trusted", [] {}},
      {"stale", [&] { setModified(kCol, 1200000000); }},
      {"damaged in its body", [&] { damage(read(kImage).size() / 2); }},
      {"damaged in its last page check",
       [&] { damage(read(kImage).size() - 3); }},
      {"of an older format", [&] { damage(8); }},
  };
  std::string expectedOut, expectedCol;
  int expectedStatus = -2;
  for (const auto& [what, arrange] : kStates) {
    SCOPED_TRACE(what);
    for (const std::string& name : {kCol, kImage}) fs::remove(path(name));
    write("b.txt", "ranking by cosine of tf idf weights, vector by vector");
    write("d.txt", "a new document of weights and vectors");
    ASSERT_EQ(run(kFiles).status, 0);
    write("b.txt", "vector space, ranked by weights");
    arrange();
    const tRun changed = run(change);
    if (expectedStatus == -2) {
      expectedOut = changed.out;
      expectedCol = read(kCol);
      expectedStatus = changed.status;
      EXPECT_THAT(expectedOut, HasSubstr(kStored));
      continue;
    }
    EXPECT_EQ(changed.out, expectedOut);
    EXPECT_EQ(changed.status, expectedStatus);
    EXPECT_EQ(read(kCol), expectedCol);
    // And the next run, from whatever image this one left, the same again.
    EXPECT_EQ(run({"-q", "vector ranking"}).out,
              expectedOut.substr(expectedOut.find("Quering"))
                  .insert(0, loadedFrom(kCol, 4)));
  }
}

// The stems of an earlier Porter stemmer, in the test below: the words.
std::size_t keepsTheWord(char*, std::size_t length) { return length; }

// Regression: a stemmer (or the word tokenizer, or the stop-word handling)
// that changed its rules kept the old terms of every unchanged document.
TEST_F(UnchangedCliTest, DocumentsOfAnotherChainVersionAreIndexedAgain) {
  const std::vector<std::string> query = {"-q", "retrieval weights ranking"};
  const std::string fresh = run(query).out;
  // The collection as the earlier stemmer, under its own version, left it,
  // each file indexed as a run indexes it: its identity still stands for
  // its bytes.
  {
    StopWordTokenizer* stopWords = new StopWordTokenizer(path("stopwords.txt"));
    const std::uint64_t listHash = stopWords->listHash();
    StemmingTokenizer earlier(stopWords, keepsTheWord,
                              static_cast<std::uint16_t>(kPorterVersion + 1));
    AnyMatcher matcher(100);
    TFIDFReranker reranker;
    SearchEngine engine(&earlier, &matcher, &reranker);
    SearchEngine::publish(&engine);
    engine.setStopWordsHash(listHash);
    for (const std::string& name : kFiles) {
      InputFile file;
      ASSERT_EQ(file.open(path(name)), InputFile::Status::kOpen);
      UINT count;
      ASSERT_FALSE(engine.isUnchanged(name, file, count));
      ASSERT_TRUE(engine.index(file.stream(), name, count));
    }
    ASSERT_TRUE(engine.store(path(kCol)));
    SearchEngine::publish(nullptr);
  }
  ASSERT_THAT(read(kCol), HasSubstr("\nretrieval "));
  ASSERT_TRUE(exists(kImage));
  // A run that names one file indexes it again; the others keep the version
  // they were indexed under, so that a later run does not skip them either.
  for (const std::vector<std::string>& named :
       {std::vector<std::string>{"a.txt"}, {"c.txt", "b.txt"}}) {
    SCOPED_TRACE(named.front());
    const auto [out, col] = withoutImage(named);
    const tRun again = run(named);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, out);
    EXPECT_EQ(read(kCol), col);
  }
  // The terms the earlier stems left stay, empty, as a re-indexed
  // document's old terms always do: the answers are a fresh collection's.
  EXPECT_EQ(run(query).out, fresh);
  // Now of this chain's version, they are skipped again.
  const tSnapshot col = snapshot(kCol);
  EXPECT_EQ(run(kFiles).status, 0);
  EXPECT_TRUE(snapshot(kCol) == col);
}

}  // namespace
