// What is stored reads the same from the image as from the text file, and
// the same again once a fault in the image sent it to the text file; but not
// while a store reads it, which must start again whole.
#include "Engine/StoredCollection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Engine/TestCollection.h"
#include "TempDir.h"

namespace {

const std::vector<std::string> kWords = {"alpha",   "beta", "gamma",  "delta",
                                         "epsilon", "zeta", "absent", ""};

// Everything the stored collection answers, as text; it may fault.
std::string everything(const tStoredCollection& stored) {
  std::ostringstream out;
  out << stored.numDocs() << " docs, " << stored.numTerms() << " terms\n";
  for (UINT d = 0; d < stored.numDocs(); ++d) {
    UINT found = 99;
    const bool known = stored.find(stored.uri(d), found);
    out << d << ' ' << stored.uri(d) << ' ' << known << ' ' << found << '\n';
  }
  for (const std::string& word : kWords) {
    out << word << ' ' << stored.holds(word) << ':';
    for (const tPosting& p : stored.postings(word)) {
      out << ' ' << p.docID << '/' << p.termCount;
    }
    out << '\n';
  }
  stored.walk([&](std::string_view term, const tPosting* first, UINT n) {
    out << term;
    for (const tPosting* p = first; p != first + n; ++p) {
      out << ' ' << p->docID << '/' << p->termCount;
    }
    out << '\n';
  });
  return out.str();
}

std::string everythingGuarded(const tStoredCollection& stored) {
  return stored.guarded([&] { return everything(stored); });
}

class StoredCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestCollection few;
    few.add("a.txt", "alpha beta beta gamma");
    few.add("b.txt", "beta delta delta delta epsilon");
    few.add("c.txt", "");
    few.add("a.txt", "alpha zeta");
    ASSERT_TRUE(few.engine.store(file));
    good = readBytes(image);
    // What the text file alone gives.
    const std::string aside = dir / "aside";
    ASSERT_EQ(::rename(image.c_str(), aside.c_str()), 0);
    tStoredCollection text;
    text.read(file);
    ASSERT_EQ(text.lastLoad(), tStoredCollection::tLoad::kLoaded);
    ASSERT_FALSE(text.usesImage());
    truth = everything(text);
    ASSERT_EQ(::rename(aside.c_str(), image.c_str()), 0);
  }

  const tTempDir dir{"stored"};
  const std::string file = dir / "small.col";
  const std::string image = CollectionImage::pathFor(file);
  std::string good, truth;
};

TEST_F(StoredCollectionTest, TheImageReadsAsTheTextFile) {
  tStoredCollection stored;
  stored.read(file);
  ASSERT_TRUE(stored.usesImage());
  EXPECT_EQ(everything(stored), truth);
  EXPECT_NE(truth.find("0 a.txt 1 0\n"), std::string::npos) << truth;
  EXPECT_EQ(stored.numDocs(), 3u);
}

// Every flipped bit of the image is refused at the load, or reads as the
// text file does; a fault met while storing is thrown on, the image still
// used, for the store to start again from the text file.
TEST_F(StoredCollectionTest, AFaultFallsBackToTheTextFileOnceExceptInAStore) {
  int refused = 0, fellBack = 0, thrownInStore = 0;
  for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::string bytes = good;
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    ASSERT_TRUE(writeBytes(image, bytes));
    tStoredCollection stored;
    stored.read(file);
    ASSERT_EQ(stored.lastLoad(), tStoredCollection::tLoad::kLoaded);
    if (!stored.usesImage()) {
      ++refused;
      continue;
    }
    bool threw = false;
    try {
      const tStoredCollection::tStoring during(stored);
      everythingGuarded(stored);
    } catch (const CollectionImage::tFault&) {
      threw = true;
    }
    if (threw) {
      ++thrownInStore;
      ASSERT_TRUE(stored.usesImage()) << "bit " << bit;
    }
    ASSERT_EQ(everythingGuarded(stored), truth) << "bit " << bit;
    if (!stored.usesImage()) {
      ++fellBack;
      ASSERT_FALSE(stored.lost());
      // Once read from the text file, it stays so and faults no more.
      ASSERT_EQ(everything(stored), truth) << "bit " << bit;
    }
  }
  ASSERT_TRUE(writeBytes(image, good));
  EXPECT_GT(refused, 0);
  EXPECT_GT(fellBack, 0);
  EXPECT_EQ(thrownInStore, fellBack);
}

// A text file that no longer reads when the image faults leaves the
// documents counted but unknown, and the collection lost: no store may
// replace what it cannot read.
TEST_F(StoredCollectionTest, ATextFileThatNoLongerReadsIsLost) {
  tStoredCollection stored;
  stored.read(file);
  ASSERT_TRUE(stored.usesImage());
  ASSERT_EQ(::truncate(file.c_str(), 10), 0);
  stored.fallBack();
  EXPECT_FALSE(stored.usesImage());
  EXPECT_TRUE(stored.lost());
  EXPECT_EQ(everything(stored),
            "3 docs, 0 terms\n0  1 0\n1  1 0\n2  1 0\n"
            "alpha 0:\nbeta 0:\ngamma 0:\ndelta 0:\nepsilon 0:\nzeta 0:\n"
            "absent 0:\n 0:\n");
  stored.clear();
  EXPECT_FALSE(stored.lost());
  EXPECT_EQ(stored.numDocs(), 0u);
}

TEST(URITableTest, FindsTheFirstPlaceOfAURI) {
  tURITable table;
  table.push_back("a");
  table.push_back("b");
  table.push_back("a");
  UINT at = 99;
  ASSERT_TRUE(table.find("a", at));
  EXPECT_EQ(at, 0u);
  ASSERT_TRUE(table.find("b", at));
  EXPECT_EQ(at, 1u);
  EXPECT_FALSE(table.find("c", at));
  table.assign({"c", "d", "d"});
  EXPECT_FALSE(table.find("a", at));
  ASSERT_TRUE(table.find("d", at));
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2], "d");
}

}  // namespace
