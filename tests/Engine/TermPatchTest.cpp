/*
 * Holds tTermPatch to the bytes that writing a changed term whole would give. Each case stores one
 * term's postings in an image, plans a change against the entry read back, and locates the old
 * text line before writing it, since planning and locating prepare what writeLine puts out. textOf
 * and imageOf wrap the patched and the whole term in the same surroundings, so a difference in
 * bytes comes from the term alone. A second test covers a change that leaves the postings as they
 * were, and lines that locate must refuse.
 */
#include "Engine/TermPatch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Engine/ImageFixture.h"
#include "TempDir.h"

namespace {

// Every docID in the cases lies below this, the highest being 1999, because imageOf uses docIDs as
// indexes.
constexpr UINT kDocs = 2000;

// What a text writer writes, given what is put between its header and its
// end.
std::string textOf(const std::function<void(tCollectionWriter&)>& put) {
  const int fd = ::memfd_create("text", MFD_CLOEXEC);
  {
    // The inner block ends the writer's life before fd is read back and closed.
    tCollectionWriter out(fd, kDocs);
    out.beginTerms(1);
    put(out);
    EXPECT_TRUE(out.finish());
  }
  std::string text = readBytes(fd);
  ::close(fd);
  return text;
}

// The bytes of an image of one term, "t", its entry put by put, and the
// lists of its documents postings.
std::string imageOf(const struct stat& text,
                    const std::vector<tPosting>& postings,
                    const std::function<void(tImageWriter&)>& put) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  {
    tImageWriter out(fd);
    out.beginBlock(0);
    put(out);
    out.endBlock();
    // One list for each document, left empty where the document lacks the term, and added in docID
    // order.
    std::vector<tImageWriter::tList> lists(kDocs);
    for (const tPosting& p : postings) lists[p.docID].add(0, p.termCount);
    for (const tImageWriter::tList& list : lists) out.addList(list);
    // With a single term, the same word serves for both the frequencies and the blocks of terms.
    const std::uint64_t word =
        tImageWriter::termWord(static_cast<UINT>(postings.size()), 0);
    out.addFrequencies(&word, 1);
    out.addBlocksOfTerms(&word, 1);
    for (UINT d = 0; d < kDocs; ++d) out.addDocument("d", tDocFacts());
    EXPECT_TRUE(out.finishBody());
    // Claims an empty text file: only the term's bytes are compared.
    struct stat empty = text;
    empty.st_size = 0;
    EXPECT_TRUE(out.writeHeader(empty, {0, 0}, 0, {}));
  }
  std::string bytes = readBytes(fd);
  ::close(fd);
  return bytes;
}

// The stored text line of "t": the number of postings, then each docID with its count, a space
// after every number, the last included. {{1, 1}, {3, 2}} gives "t 2 1 1 3 2 " and a newline.
std::string lineOf(const std::vector<tPosting>& postings) {
  std::string line = "t " + std::to_string(postings.size()) + " ";
  for (const tPosting& p : postings) {
    line += std::to_string(p.docID) + " " + std::to_string(p.termCount) + " ";
  }
  return line + "\n";
}

// A fresh posting's docID is either in removed or absent from stored; otherwise expected would
// list that document twice.
struct tCase {
  const char* what;
  std::vector<tPosting> stored;
  std::vector<UINT> removed;    // Documents indexed again, ascending.
  std::vector<tPosting> fresh;  // The run's postings of the term.
};

// DocIDs 0, step, 2 * step and so on, with counts running from 1 to 5 and round again. many(40, 3)
// ends at docID 117 and gives document 21, its eighth, the count 3.
std::vector<tPosting> many(UINT n, UINT step) {
  std::vector<tPosting> postings;
  for (UINT i = 0; i < n; ++i) postings.push_back({i * step, i % 5 + 1});
  return postings;
}

// The postings a store leaves a term with, taken the slow way.
std::vector<tPosting> expected(const tCase& c) {
  std::vector<tPosting> out;
  for (const tPosting& p : c.stored) {
    if (!std::binary_search(c.removed.begin(), c.removed.end(), p.docID)) {
      out.push_back(p);
    }
  }
  // Fresh postings may fall before, between or after the kept ones, so the sort restores docID
  // order: 5 and 9 with a fresh 0 become 0, 5, 9.
  out.insert(out.end(), c.fresh.begin(), c.fresh.end());
  std::sort(out.begin(), out.end(),
            [](tPosting a, tPosting b) { return a.docID < b.docID; });
  return out;
}

// A changed term's line and list, put together from the old ones, are the
// bytes a store writing them whole writes, for every shape of change.
TEST(TermPatchTest, WritesWhatWritingTheTermWholeWrites) {
  // A removed document need not have held the term: 601 is no multiple of 6, so many(300, 6) lacks
  // it, and 0 is not among 5 and 9.
  const std::vector<tCase> cases = {
      {"documents added after the stored ones",
       {{1, 1}, {3, 2}, {7, 1}},
       {},
       {{1500, 2}, {1600, 1}}},
      {"one document indexed again without the term", many(40, 3), {21}, {}},
      {"one document indexed again with another count",
       many(40, 3),
       {21},
       {{21, 9}}},
      {"a document that gained the term, before the first",
       {{5, 1}, {9, 1}},
       {0},
       {{0, 3}}},
      {"the only document gone", {{5, 2}}, {5}, {}},
      {"the first and the last gone, one added",
       many(10, 7),
       {0, 63},
       {{1999, 4}}},
      {"changes throughout, added at the end",
       many(300, 6),
       {6, 600, 601, 1794},
       {{7, 1}, {600, 2}, {1000, 3}, {1794, 12}, {1900, 1}}},
      {"a long line changed near its end", many(1800, 1), {1795}, {}},
  };
  const tTempDir dir{"termpatch"};
  const std::string file = dir / "collection.col";
  writeBytes(file, "text");
  struct stat text;
  ASSERT_EQ(::stat(file.c_str(), &text), 0);
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeImage(file, CollectionImage::pathFor(file),
                           std::vector<std::string>(kDocs, "d"),
                           {{"t", c.stored}}));
    CollectionImage image;
    ASSERT_TRUE(image.open(file));
    std::vector<CollectionImage::tEntry> entries;
    image.entries(0, entries, CollectionImage::tRead::kEncoded);
    ASSERT_EQ(entries.size(), 1u);

    tPostings fresh;
    for (const tPosting& p : c.fresh) fresh.set(p.docID, p.termCount);
    tTermPatch patch;
    // A null pointer, not an empty tPostings, tells the patch that the run has no postings of the
    // term.
    patch.plan(image, entries[0], c.removed,
               c.fresh.empty() ? nullptr : &fresh);
    // Empty when the only document is gone; the patch must then still write what addTerm writes
    // for no postings.
    const std::vector<tPosting> now = expected(c);
    EXPECT_FALSE(patch.same());
    EXPECT_EQ(patch.postings(), now.size());
    const std::string line = lineOf(c.stored);
    ASSERT_TRUE(patch.locate(line, "t"));
    EXPECT_EQ(
        textOf([&](tCollectionWriter& out) { patch.writeLine(out, "t"); }),
        textOf([&](tCollectionWriter& out) {
          out.addTerm("t", now.data(), static_cast<UINT>(now.size()));
        }));
    EXPECT_EQ(imageOf(text, now,
                      [&](tImageWriter& out) {
                        patch.writeList(out, "t", 0, {0, 0});
                      }),
              imageOf(text, now, [&](tImageWriter& out) {
                out.addTerm("t", 0, now.data(), static_cast<UINT>(now.size()),
                            {0, 0});
              }));
  }
}

TEST(TermPatchTest, ADocumentIndexedAgainAlikeChangesNothing) {
  const tTempDir dir{"termpatch"};
  const std::string file = dir / "collection.col";
  writeBytes(file, "text");
  const std::vector<tPosting> stored = many(50, 2);
  ASSERT_TRUE(writeImage(file, CollectionImage::pathFor(file),
                         std::vector<std::string>(kDocs, "d"),
                         {{"t", stored}}));
  CollectionImage image;
  ASSERT_TRUE(image.open(file));
  std::vector<CollectionImage::tEntry> entries;
  image.entries(0, entries, CollectionImage::tRead::kEncoded);
  tPostings fresh;
  // Posting 20 of many(50, 2) is document 40 with count 1, so removing it and adding it back with
  // that count changes nothing.
  fresh.set(40, stored[20].termCount);
  tTermPatch patch;
  const std::vector<UINT> removed = {40};
  patch.plan(image, entries[0], removed, &fresh);
  EXPECT_TRUE(patch.same());
  // A line that is not the stored one is not patched.
  patch.plan(image, entries[0], removed, nullptr);
  // Planned afresh on the same object, now without postings from the run, document 40 loses the
  // term.
  EXPECT_FALSE(patch.same());
  EXPECT_TRUE(patch.locate(lineOf(stored), "t"));
  // Document 42 becomes 43: the line keeps its length and its ascending order and differs in one
  // digit.
  std::vector<tPosting> other = stored;
  other[21].docID = 43;
  for (const std::string& line :
       {lineOf(other), lineOf(many(49, 2)), lineOf(stored).substr(1),
        lineOf(stored) + "1 1 \n"}) {
    // Refused in turn: another docID, one posting fewer, a line without its term, and bytes beyond
    // the line's end.
    EXPECT_FALSE(patch.locate(line, "t")) << line;
  }
}

}  // namespace
