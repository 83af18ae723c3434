// The image mirrors the collection it was stored with, to the bit, is
// believed only while its text file is unchanged, and faults rather than
// reads out of bounds wherever its body does not hold together.
#include "Engine/CollectionImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Common/BlockChecksums.h"
#include "Engine/ImageFixture.h"
#include "Engine/TestCollection.h"
#include "Matchers/AllMatcher.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

using tPairs = std::vector<std::pair<UINT, UINT>>;

tPairs listOf(const tPostingList& list) {
  tPairs pairs;
  for (const tPosting& p : list) pairs.emplace_back(p.docID, p.termCount);
  return pairs;
}

class CollectionImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(99);
    vocabulary = randomVocabulary(random, 3000);
    fillRandomly(collection, random, 200, vocabulary);
    // Counts past the small ones the norms look up in a table.
    collection.add(repeat("x ", 400) + repeat("y ", 90) + "everywhere");
    // A term whose only document was indexed again without it.
    collection.add("gone", "vanishing everywhere");
    collection.add("gone", "everywhere");
    ASSERT_TRUE(collection.engine.store(file));
    vocabulary.insert(vocabulary.end(),
                      {"everywhere", "y", "vanishing", "absent", ""});
  }

  static std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  }
  std::string imageBytes() const {
    return readBytes(CollectionImage::pathFor(file));
  }
  // Rewrites the image in place: its text file is left as it is.
  void overwriteImage(const std::string& bytes) const {
    writeBytes(CollectionImage::pathFor(file), bytes);
  }

  const tTempDir dir{"image"};
  const std::string file = dir / "collection.col";
  std::vector<std::string> vocabulary;
  TestCollection collection;
};

TEST_F(CollectionImageTest, MirrorsTheCollectionToTheBit) {
  const SearchEngine& engine = collection.engine;
  CollectionImage image;
  ASSERT_TRUE(image.open(file));
  ASSERT_EQ(image.numDocs(), engine.numDocs());
  tSpaceVector vector;
  for (UINT d = 0; d < engine.numDocs(); ++d) {
    EXPECT_EQ(image.uri(d), engine.documents()[d]);
    engine.buildDocVector(d, vector);
    EXPECT_EQ(image.norm(d), vector.norm) << "document " << d;
  }
  for (const std::string& term : vocabulary) {
    const tPostings* postings = engine.findPostings(term);
    const tPairs expected =
        postings ? listOf(tPostingList(*postings)) : tPairs{};
    EXPECT_EQ(listOf(image.find(term)), expected) << term;
  }
  EXPECT_TRUE(image.find("vanishing").empty());
}

// What tells a file unchanged comes back to the bit, the widest values
// each field takes included.
TEST_F(CollectionImageTest, KeepsWhatItKnowsOfEachFile) {
  tDocFacts wide;
  wide.tokenCount = 0xFFFFFFFFu;
  wide.hashKnown = wide.identityTrusted = true;
  wide.contentHash[0] = ~0ull;
  wide.contentHash[1] = 0x0123456789ABCDEFull;
  wide.stopWordsHash = ~0ull - 1;
  wide.file.device = ~0ull - 2;
  wide.file.inode = ~0ull - 3;
  wide.file.size = ~0ull - 4;
  wide.file.modifiedSeconds = ~0ull - 5;  // Before 1970.
  wide.file.modifiedNanoseconds = wide.file.changedNanoseconds = 999999999;
  wide.file.changedSeconds = 17179869183;  // The year 2514.
  wide.chainVersion = ~0ull - 6;
  tDocFacts unknown;
  tDocFacts some = wide;
  some.hashKnown = false;
  some.file.modifiedNanoseconds = 0;
  const std::vector<tDocFacts> facts = {wide, unknown, some};
  ASSERT_TRUE(writeImage(file, CollectionImage::pathFor(file), {"a", "b", "c"},
                         {{"term", {{1, 2}}}}, facts));
  CollectionImage image;
  ASSERT_TRUE(image.open(file));
  for (UINT d = 0; d < 3; ++d) {
    SCOPED_TRACE(d);
    const tDocFacts got = image.facts(d);
    EXPECT_EQ(got.tokenCount, facts[d].tokenCount);
    EXPECT_EQ(got.hashKnown, facts[d].hashKnown);
    EXPECT_EQ(got.identityTrusted, facts[d].identityTrusted);
    EXPECT_EQ(got.contentHash[0], facts[d].contentHash[0]);
    EXPECT_EQ(got.contentHash[1], facts[d].contentHash[1]);
    EXPECT_EQ(got.stopWordsHash, facts[d].stopWordsHash);
    EXPECT_EQ(got.file.device, facts[d].file.device);
    EXPECT_EQ(got.file.inode, facts[d].file.inode);
    EXPECT_EQ(got.file.size, facts[d].file.size);
    EXPECT_EQ(got.file.modifiedSeconds, facts[d].file.modifiedSeconds);
    EXPECT_EQ(got.file.modifiedNanoseconds, facts[d].file.modifiedNanoseconds);
    EXPECT_EQ(got.file.changedSeconds, facts[d].file.changedSeconds);
    EXPECT_EQ(got.file.changedNanoseconds, facts[d].file.changedNanoseconds);
    EXPECT_EQ(got.chainVersion, facts[d].chainVersion);
  }
}

TEST_F(CollectionImageTest, QueriesGiveTheSameRecords) {
  SearchEngine& memory = collection.engine;
  ListTokenizer tokenizer;
  AnyMatcher any(100);
  AllMatcher all(100);
  TFIDFReranker reranker;
  SearchEngine anyImage(&tokenizer, &any, &reranker);
  SearchEngine allImage(&tokenizer, &all, &reranker);
  SearchEngine allMemory(&tokenizer, &all, &reranker);
  ASSERT_TRUE(anyImage.load(file));
  ASSERT_TRUE(allImage.load(file));
  ASSERT_TRUE(allMemory.load(file));

  std::mt19937 random(5);
  std::uniform_int_distribution<std::size_t> length(1, 5);
  std::geometric_distribution<std::size_t> rank(0.05);
  const auto answer = [](SearchEngine& engine, const std::string& text) {
    SearchEngine::publish(&engine);
    std::vector<tMatchedDoc> results;
    tTermList terms;
    const UINT count = engine.query(text, results, terms);
    std::ostringstream out;
    out << count << " " << testing::PrintToString(terms);
    for (const tMatchedDoc& r : results) {
      out << " " << r.docID << ":" << r.matchScore << ":";
      out.write(reinterpret_cast<const char*>(&r.rerankScore),
                sizeof r.rerankScore);
    }
    return out.str();
  };
  for (int n = 0; n < 200; ++n) {
    std::string text = n % 2 ? "everywhere" : "";
    for (std::size_t k = length(random); k > 0; --k) {
      text += " " + vocabulary[rank(random) % vocabulary.size()];
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(answer(anyImage, text), answer(memory, text));
    EXPECT_EQ(answer(allImage, text), answer(allMemory, text));
  }
  SearchEngine::publish(&memory);
}

TEST_F(CollectionImageTest, IsBelievedOnlyWhileTheFileIsTheSame) {
  const std::string copy = dir / "copy";
  const std::vector<std::pair<std::string, std::function<void()>>> kChanges = {
      {"a byte appended", [&] { std::ofstream(file, std::ios::app) << ' '; }},
      {"its modification time set",
       [&] {
         const struct timespec times[2] = {{5, 0}, {5, 0}};
         ::utimensat(AT_FDCWD, file.c_str(), times, 0);
       }},
      {"its permission bits set", [&] { ::chmod(file.c_str(), 0600); }},
      {"replaced by a copy",
       [&] {
         fs::copy_file(file, copy);
         fs::rename(copy, file);
       }},
      {"removed", [&] { fs::remove(file); }},
  };
  for (const auto& [what, change] : kChanges) {
    ASSERT_TRUE(collection.engine.store(file));
    CollectionImage image;
    ASSERT_TRUE(image.open(file)) << what;
    change();
    EXPECT_FALSE(CollectionImage().open(file)) << what;
    // What is mapped already stays whole.
    EXPECT_EQ(image.numDocs(), collection.engine.numDocs());
  }
}

// What a store checks the lines it copies against: the checksums of the
// text file's blocks as it was written, which hold together only as the
// image holds them.
TEST_F(CollectionImageTest, KeepsTheChecksumsOfTheTextFilesBlocks) {
  const std::string text = readBytes(file);
  BlockChecksums sums;
  sums.add(text.data(), text.size());
  const std::vector<std::uint64_t> expected = sums.finish();
  ASSERT_FALSE(expected.empty());
  {
    CollectionImage image;
    ASSERT_TRUE(image.open(file));
    EXPECT_EQ(image.textSize(), text.size());
    EXPECT_EQ(image.textChecksums(), expected);
  }
  // They are the image's last words.
  std::string bytes = imageBytes();
  bytes[bytes.size() - 8 * expected.size() + 3] ^= 1;
  overwriteImage(bytes);
  CollectionImage image;
  ASSERT_TRUE(image.open(file));
  EXPECT_THROW(image.textChecksums(), CollectionImage::tFault);
}

TEST_F(CollectionImageTest, DamagedImagesAreRefusedOrFaultButNeverCrash) {
  const std::string good = imageBytes();
  std::mt19937 random(17);
  std::uniform_int_distribution<std::size_t> at(0, good.size() - 1);
  std::uniform_int_distribution<int> flips(1, 4);
  std::uniform_int_distribution<int> byte(0, 255);
  // Uniform bytes after the header (32 words): every slot taken, so that a
  // lookup ends only because it gives up after one round.
  const std::string header = good.substr(0, 32 * 8);
  std::vector<std::string> damaged = {
      header + std::string(good.size() - header.size(), '\x01'),
      header + std::string(good.size() - header.size(), '\xff')};
  for (int n = 0; n < 300; ++n) {
    std::string bytes = good;
    for (int k = flips(random); k > 0; --k) {
      bytes[at(random)] = static_cast<char>(byte(random));
    }
    damaged.push_back(bytes);
  }
  int opened = 0;
  for (const std::string& bytes : damaged) {
    overwriteImage(bytes);
    CollectionImage image;
    if (!image.open(file)) continue;
    ++opened;
    for (const std::string& term : vocabulary) {
      try {
        for (const tPosting& posting : image.find(term)) {
          ASSERT_LT(posting.docID, image.numDocs());
        }
      } catch (const CollectionImage::tFault&) {
      }
    }
    for (UINT d = 0; d < image.numDocs() + 2; ++d) {
      try {
        image.uri(d);
        image.norm(d);
      } catch (const CollectionImage::tFault&) {
      }
    }
  }
  EXPECT_GT(opened, 200);
}

// What an image tells of a collection, read through every entry point;
// empty when any of them faults.
std::string everythingRead(const std::string& file,
                           const std::vector<std::string>& vocabulary) {
  CollectionImage image;
  if (!image.open(file)) return "";
  std::ostringstream out;
  try {
    for (const std::string& term : vocabulary) {
      out << term << ":" << testing::PrintToString(listOf(image.find(term)));
    }
    for (UINT d = 0; d < image.numDocs(); ++d) {
      const double norm = image.norm(d);
      UINT found = ~0u;
      out << image.uri(d) << image.findURI(image.uri(d), found) << found;
      out.write(reinterpret_cast<const char*>(&norm), sizeof norm);
      out << image.facts(d).tokenCount;
    }
    UINT none;
    out << image.findURI("no such document", none);
  } catch (const CollectionImage::tFault&) {
    return "";
  }
  try {
    CollectionImage::tCursor cursor(image);
    while (cursor.next()) {
      out << cursor.term()
          << testing::PrintToString(listOf(
                 tPostingList(cursor.postings().data(),
                              static_cast<UINT>(cursor.postings().size()))));
    }
  } catch (const CollectionImage::tFault&) {
    return "";
  }
  return out.str();
}

// Whatever bit of an image is flipped, a run reads either what the image
// held or a fault, never another answer: here every bit of a small image,
// and a few thousand sampled bits of the fixture's, which spans many pages.
TEST_F(CollectionImageTest, NoFlippedBitChangesWhatIsRead) {
  const std::string small = dir / "small.col";
  TestCollection few;
  few.add("a.txt", "alpha beta beta gamma");
  few.add("b.txt", "beta delta delta delta epsilon");
  few.add("c.txt", "");
  few.add("a.txt", "alpha zeta");
  ASSERT_TRUE(few.engine.store(small));
  const std::vector<std::string> words = {"alpha",   "beta", "gamma",  "delta",
                                          "epsilon", "zeta", "absent", ""};
  const std::string smallImage = CollectionImage::pathFor(small);
  const auto sweep = [](const std::string& col,
                        const std::vector<std::string>& terms,
                        const std::vector<std::size_t>& bits) {
    const std::string path = CollectionImage::pathFor(col);
    const std::string good = readBytes(path);
    const std::string truth = everythingRead(col, terms);
    ASSERT_NE(truth, "");
    int faulted = 0;
    for (const std::size_t bit : bits) {
      std::string bytes = good;
      bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
      writeBytes(path, bytes);
      const std::string read = everythingRead(col, terms);
      if (read.empty()) {
        ++faulted;
      } else {
        ASSERT_EQ(read, truth) << "bit " << bit << " of " << good.size() * 8;
      }
    }
    writeBytes(path, good);
    // Nearly every flip is caught; the rest fall in padding no read reaches.
    EXPECT_GT(faulted, static_cast<int>(bits.size() * 9 / 10));
  };
  std::vector<std::size_t> every(readBytes(smallImage).size() * 8);
  for (std::size_t bit = 0; bit < every.size(); ++bit) every[bit] = bit;
  sweep(small, words, every);

  std::mt19937 random(23);
  std::uniform_int_distribution<std::size_t> anyBit(
      0, imageBytes().size() * 8 - 1);
  std::vector<std::size_t> sampled(3000);
  for (std::size_t& bit : sampled) bit = anyBit(random);
  sweep(file, vocabulary, sampled);
}

// Runs that change a little, each storing from the image the one before
// wrote: documents added, indexed again with new terms, without their
// terms, or with none; runs of new terms that make their blocks split.
// Each store writes what a store of the whole collection writes, and the
// image then gives what that collection gives: postings, and norms to the
// bit.
TEST(StoresOfChangesTest, WriteWhatAStoreOfTheWholeCollectionWrites) {
  const tTempDir dir{"changes"};
  const std::string file = dir / "changes.col";
  const std::string whole = dir / "whole.col";
  std::mt19937 random(31);
  std::vector<std::string> vocabulary = randomVocabulary(random, 1500);
  std::vector<std::pair<std::string, std::string>> history;
  std::uniform_int_distribution<int> kind(0, 9);
  for (int run = 0; run < 14; ++run) {
    SCOPED_TRACE(run);
    TestCollection changing;
    if (run > 0) {
      ASSERT_TRUE(CollectionImage().open(file));
      ASSERT_TRUE(changing.engine.load(file));
    }
    std::vector<std::pair<std::string, std::string>> batch;
    for (int n = 1 + run % 5; n > 0; --n) {
      const UINT known = changing.engine.numDocs();
      const std::string again =
          known > 0 ? "doc" + std::to_string(random() % known) : "doc0";
      switch (kind(random)) {
        case 0:  // Its terms all gone.
          batch.emplace_back(again, "");
          break;
        case 1: {  // Many new terms together, in the blocks they fall in.
          std::string text;
          for (int t = 0; t < 70; ++t) {
            text +=
                "\x80new" + std::to_string(run) + "-" + std::to_string(t) + " ";
            vocabulary.push_back("\x80new" + std::to_string(run) + "-" +
                                 std::to_string(t));
          }
          batch.emplace_back(again, text);
          break;
        }
        case 2:
        case 3:
        case 4:
          batch.emplace_back(again, randomText(random, vocabulary, 50));
          break;
        default:
          batch.emplace_back("doc" + std::to_string(known + batch.size()),
                             randomText(random, vocabulary, 50));
      }
    }
    for (const auto& [uri, text] : batch) changing.add(uri, text);
    ASSERT_TRUE(changing.engine.store(file));
    history.insert(history.end(), batch.begin(), batch.end());

    TestCollection reference;
    for (const auto& [uri, text] : history) reference.add(uri, text);
    ASSERT_TRUE(reference.engine.store(whole));
    ASSERT_EQ(readBytes(file), readBytes(whole));
    CollectionImage image;
    ASSERT_TRUE(image.open(file));
    ASSERT_EQ(image.numDocs(), reference.engine.numDocs());
    tSpaceVector vector;
    for (UINT d = 0; d < image.numDocs(); ++d) {
      reference.engine.buildDocVector(d, vector);
      ASSERT_EQ(image.norm(d), vector.norm) << "document " << d;
      ASSERT_EQ(image.norm(d), reference.documentVector(d).norm);
    }
    for (const std::string& term : vocabulary) {
      const tPostings* postings = reference.engine.findPostings(term);
      ASSERT_EQ(listOf(image.find(term)),
                postings ? listOf(tPostingList(*postings)) : tPairs{})
          << term;
    }
  }
}

// What a run answers of the collection at file: its documents, every
// term's postings and every document's norm, to the bit.
std::string engineRead(const std::string& file,
                       const std::vector<std::string>& vocabulary) {
  TestCollection run;
  if (!run.engine.load(file)) return "";
  std::ostringstream out;
  for (const tDocURI& uri : run.engine.documents()) out << uri << "\n";
  for (const std::string& term : vocabulary) {
    const tPostings* postings = run.engine.findPostings(term);
    if (postings)
      out << term << testing::PrintToString(listOf(tPostingList(*postings)));
  }
  std::vector<UINT> all(run.engine.numDocs());
  for (UINT d = 0; d < all.size(); ++d) all[d] = d;
  for (const double norm : run.engine.docNorms(all)) {
    out.write(reinterpret_cast<const char*>(&norm), sizeof norm);
  }
  return out.str();
}

// Whatever bit of the image a store starts from is flipped, it writes the
// collection a sound image gives, and what it writes answers the same: it
// reads the text file where a block, a list or a table it reads does not
// hold together, and copies the blocks and lists it does not read whole,
// with the checksums that tell a reader of their damage.
TEST_F(CollectionImageTest, AStoreFromADamagedImageWritesWhatASoundOneGives) {
  const auto changeAndStore = [&] {
    TestCollection run;
    if (!run.engine.load(file)) return false;
    run.add("doc7", "everywhere gone again y y");
    run.add("a new one", "everywhere brand new words");
    return run.engine.store(file);
  };
  ASSERT_TRUE(changeAndStore());
  const std::string expected = readBytes(file);
  const std::string expectedRead = engineRead(file, vocabulary);
  ASSERT_NE(expectedRead, "");
  std::mt19937 random(41);
  for (int n = 0; n < 150; ++n) {
    ASSERT_TRUE(collection.engine.store(file));
    std::string bytes = imageBytes();
    std::uniform_int_distribution<std::size_t> anyBit(0, bytes.size() * 8 - 1);
    const std::size_t bit = anyBit(random);
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    overwriteImage(bytes);
    ASSERT_TRUE(changeAndStore()) << "bit " << bit;
    ASSERT_TRUE(readBytes(file) == expected) << "bit " << bit;
    ASSERT_TRUE(engineRead(file, vocabulary) == expectedRead) << "bit " << bit;
  }
}

TEST_F(CollectionImageTest, ALoadFromTheImageIsTheFilesCollection) {
  const std::string again = dir / "again.col";
  for (const bool withImage : {true, false}) {
    if (!withImage) fs::remove(CollectionImage::pathFor(file));
    TestCollection loaded;
    ASSERT_TRUE(loaded.engine.load(file));
    ASSERT_TRUE(loaded.engine.store(again));
    EXPECT_EQ(readBytes(file), readBytes(again))
        << "with the image: " << withImage;
  }
}

// Names that no text file could hold: an indexing run would store them, so
// where such an image is met the text file is read instead.
TEST_F(CollectionImageTest, AnImageTheFileCouldNotHoldIsNotLoaded) {
  const struct {
    const char* uri;
    const char* term;
  } kImages[] = {
      {"a.txt", "two words"}, {"a.txt", "#comment"}, {"a.txt", "tab\tbed"},
      {"a\nb", "term"},       {" a.txt", "term"},    {"", "term"},
      {"a\rb", "term"},
  };
  const std::string one = dir / "one.col";
  const std::string again = dir / "again.col";
  TestCollection stored;
  stored.add("a.txt", "term");
  ASSERT_TRUE(stored.engine.store(one));
  for (const auto& image : kImages) {
    SCOPED_TRACE(std::string(image.uri) + " / " + image.term);
    ASSERT_TRUE(writeImage(one, CollectionImage::pathFor(one), {image.uri},
                           {{image.term, {{0, 1}}}}));
    ASSERT_TRUE(CollectionImage().open(one));
    TestCollection loaded;
    ASSERT_TRUE(loaded.engine.load(one));
    EXPECT_EQ(loaded.engine.documents(), std::vector<tDocURI>{"a.txt"});
    ASSERT_TRUE(loaded.engine.store(again));
    EXPECT_EQ(readBytes(again), readBytes(one));
  }
}

}  // namespace

// Regression: the fuzz seeds were images of a format the reader no longer
// took, so that every input stopped at the header. fuzz/write-image-seeds
// writes them again.
TEST_F(CollectionImageTest, TheFuzzSeedsAreOfTheFormatWrittenNow) {
  const std::string header = imageBytes().substr(0, 16);
  ASSERT_EQ(header.size(), 16u);
  const fs::path seeds = fs::path(TRAWL_TEST_DATA).parent_path().parent_path() /
                         "fuzz" / "corpus" / "ImageFuzz";
  std::size_t seen = 0;
  for (const fs::directory_entry& seed : fs::directory_iterator(seeds)) {
    SCOPED_TRACE(seed.path().string());
    EXPECT_EQ(readBytes(seed.path()).substr(0, 16), header)
        << "run fuzz/write-image-seeds";
    ++seen;
  }
  EXPECT_GT(seen, 0u);
}
