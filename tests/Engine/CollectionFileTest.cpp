/*
 * Checks the text format of a collection in both directions by running writeCollection and
 * readCollection on files that live in memory. readText turns a text into documents and flattened
 * posting lines, and writeText turns documents and a term index back into text. Literal texts pin
 * down the layout and the reading rules, while larger collections are written, loaded and written
 * again so that a wrong posting shows as a difference in bytes. Several tests slide the same
 * content along one byte at a time, so that it meets the reader's buffer edges at different
 * places. The last two tests check the storable predicates and the helpers that find pairs within
 * a written line.
 */
#include "Engine/CollectionFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "TempDir.h"

namespace {

// A file in memory holding text, positioned at its start.
int memoryFile(const std::string& text) {
  // The file has no path and vanishes with its last descriptor, so a test leaves nothing behind.
  // The caller owns the descriptor and must close it.
  const int fd = ::memfd_create("collection", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  // The write leaves the position at the end of the text. Without the seek back to 0 a reader
  // would start there and find nothing.
  EXPECT_EQ(::write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// The outcome of one load, copied out of the index so that it outlives it. When ok is false, the
// tests leave docs and lines unexamined.
struct tLoaded {
  bool ok;
  std::vector<tDocURI> docs;
  std::vector<std::string> lines;  // "term d:c d:c" in term order.
};

tLoaded readText(const std::string& text) {
  const int fd = memoryFile(text);
  tLoaded loaded;
  tTermIndex terms;
  loaded.ok = readCollection(fd, loaded.docs, terms);
  ::close(fd);
  // inOrder gives pointers to entries, so the lines are built while terms is still alive. Postings
  // are printed in the order the index holds them, which lets the expected lines check their
  // sorting as well.
  for (const tTermIndex::tEntry* entry : terms.inOrder()) {
    std::string line(entry->term());
    for (const tPosting& posting : entry->postings) {
      line += " " + std::to_string(posting.docID) + ":" +
              std::to_string(posting.termCount);
    }
    loaded.lines.push_back(line);
  }
  return loaded;
}

// A failed write is reported but does not stop the test: the text that did reach the file is still
// returned, and the comparison in the caller then shows how far it got.
std::string writeText(const std::vector<tDocURI>& docs,
                      const tTermIndex& terms) {
  const int fd = memoryFile("");
  EXPECT_TRUE(writeCollection(fd, docs, terms));
  std::string text = readBytes(fd);
  ::close(fd);
  return text;
}

// "foo" is entered before "bar" but written after it, as terms go out in byte order and not in
// order of entry. Each pair is followed by a space, the last one included, so a line ends in a
// space and a newline.
TEST(CollectionFileTest, WritesTheDocumentedLayout) {
  tTermIndex terms;
  terms.enter("foo").set(0, 2);
  terms.enter("foo").set(1, 1);
  terms.enter("bar").set(0, 1);
  // A term entered without postings still gets a line, "gone 0 ", and is counted in the map size
  // of 3.
  terms.enter("gone");
  EXPECT_EQ(writeText({"a.txt", "b.txt"}, terms),
            "# docID2URI mapping: size, URI1, URI2, ...\n2\na.txt\nb.txt\n"
            "# termByDoc map size\n3\n"
            "# termByDoc map: <term> <numDocsPerTerm> docID1 termCount1 "
            "docID2 termCount2, ... \n"
            "bar 1 0 1 \nfoo 2 0 2 1 1 \ngone 0 \n"
            "# EOF line (do not remove)\n-EOF-\n");
  // An empty collection keeps the comment lines, both sizes as 0 and the end marker.
  EXPECT_EQ(writeText({}, tTermIndex()),
            "# docID2URI mapping: size, URI1, URI2, ...\n0\n"
            "# termByDoc map size\n0\n"
            "# termByDoc map: <term> <numDocsPerTerm> docID1 termCount1 "
            "docID2 termCount2, ... \n"
            "# EOF line (do not remove)\n-EOF-\n");
}

// Each case is a whole file in a few bytes. Pairs may come in any order and repeat: "x 4 2 1 0 3 2
// 7 1 1" holds 2:1, 0:3, 2:7 and 1:1, and loads as 0:3 1:1 2:7. A minus sign wraps modulo 2^32, so
// docID -1 becomes 4294967295 and fails against a collection of one document.
TEST(CollectionFileTest, ReadingRules) {
  const struct {
    const char* name;
    std::string text;
    bool ok;
    std::vector<tDocURI> docs;
    std::vector<std::string> lines;
  } cases[] = {
      {"spaces kept inside URIs, lost in front",
       "2\n   a b  \r\n\t#c\n0\n-EOF-",
       true,
       {"a b  ", "#c"},
       {}},
      {"terms sorted byte-wise, high bytes last",
       "1\nu\n3\n\xE9t 1 0 1\nab 1 0 1\na 1 0 1\n-EOF-",
       true,
       {"u"},
       {"a 0:1", "ab 0:1", "\xE9t 0:1"}},
      {"a later line of a term replaces the earlier",
       "2\nu\nv\n2\nx 2 0 1 1 1\nx 1 1 5\n-EOF-",
       true,
       {"u", "v"},
       {"x 1:5"}},
      {"a later pair of a docID wins, any order",
       "3\nu\nv\nw\n1\nx 4 2 1 0 3 2 7 1 1\n-EOF-",
       true,
       {"u", "v", "w"},
       {"x 0:3 1:1 2:7"}},
      {"signs", "1\nu\n1\nx +1 -0 +5\n-EOF-", true, {"u"}, {"x 0:5"}},
      {"terms end only at white space",
       "1\nu\n2\na\x01\x08\x0E\x1F\x7F\x80\xFFz 1 0 1\v"
       "b_of_more_than_sixteen_bytes\f1 0 2\r\n-EOF-",
       true,
       {"u"},
       {"a\x01\x08\x0E\x1F\x7F\x80\xFFz 0:1",
        "b_of_more_than_sixteen_bytes 0:2"}},
      {"one URI too many swallows a comment line",
       "2\na\n# termByDoc map size\n0\n-EOF-",
       true,
       {"a", "# termByDoc map size"},
       {}},
      {"one URI too few", "1\na\nb\n0\n-EOF-", false, {}, {}},
      {"a negative docID wraps past N",
       "1\nu\n1\nx 1 -1 1\n-EOF-",
       false,
       {},
       {}},
      {"a negative count wraps to a huge one",
       "1\nu\n1\nx -1 0 1\n-EOF-",
       false,
       {},
       {}},
      {"sign without digits", "+\n", false, {}, {}},
      {"digits then letters", "1x\n", false, {}, {}},
      {"4294967295 terms, none there", "0\n4294967295\n-EOF-", false, {}, {}},
      {"marker must be a whole word", "0\n0\n-EOF--\n", false, {}, {}},
      {"marker cut short", "0\n0\n-EO", false, {}, {}},
      {"only comments", "# a\n# b\n", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tLoaded loaded = readText(c.text);
    EXPECT_EQ(loaded.ok, c.ok);
    // The expected docs and lines of a failing case are left empty and mean nothing, so they are
    // compared only after a load that should succeed.
    if (c.ok) {
      EXPECT_EQ(loaded.docs, c.docs);
      EXPECT_EQ(loaded.lines, c.lines);
    }
  }
}

// In the first case "-4294967295" wraps to 4294967296 - 4294967295 = 1, which gives the pair 1:1,
// and "-0" is docID 0. The failing cases must fail at every shift too: a number that overflows
// must not slip through because its digits arrive in two reads.
TEST(CollectionFileTest, TokensCutByTheReadChunkReadAsWhole) {
  // The reader takes the file 128 KiB at a time: a comment line in front
  // moves every byte of the payload across that boundary in turn.
  constexpr std::size_t kChunk = 128 * 1024;
  const struct {
    const char* name;
    std::string payload;
    bool ok;
    std::vector<std::string> lines;
  } cases[] = {
      {"numbers of every length, signs, leading zeros",
       "3\nu\nv\nw\n2\n"
       "longer_than_eight_bytes 3 2 1234567 1 12345678 +0 4294967295\n"
       "t  \t 2\r\n-0 0000000000009\v\f1 -4294967295 \n-EOF-\n",
       true,
       {"longer_than_eight_bytes 0:4294967295 1:12345678 2:1234567",
        "t 0:9 1:1"}},
      {"one above the largest number",
       "1\nu\n1\nx 1 0 4294967296\n-EOF-\n",
       false,
       {}},
      {"ten digits that overflow",
       "1\nu\n1\nx 1 0 9999999999\n-EOF-\n",
       false,
       {}},
      {"a sign alone", "1\nu\n1\nx 1 0 - 1\n-EOF-\n", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t shift = 0; shift <= c.payload.size() + 1; ++shift) {
      SCOPED_TRACE(shift);
      // With '#' and the newline the comment takes kChunk - P + shift bytes for a payload of P
      // bytes. At shift 0 the payload ends exactly at the boundary, at shift P it begins there,
      // and at P + 1 it begins one byte beyond. P must stay at or below kChunk - 2, or the
      // unsigned subtraction wraps.
      const std::string comment =
          "#" + std::string(kChunk - c.payload.size() - 2 + shift, 'c') + "\n";
      const tLoaded loaded = readText(comment + c.payload);
      // ASSERT ends the test at the first wrong shift, so one fault does not print a failure for
      // each shift that follows.
      ASSERT_EQ(loaded.ok, c.ok);
      if (c.ok) {
        EXPECT_EQ(loaded.lines, c.lines);
      }
    }
  }
}

// The line of "all" is long as well: 40000 pairs with counts of one digit take about 309000 bytes,
// more than two chunks. So a URI, a term and a list of pairs each outgrow the chunk in the same
// file.
TEST(CollectionFileTest, LinesAndTermsLongerThanTheReadChunk) {
  tTermIndex terms;
  std::vector<tDocURI> docs(40000, "d");
  docs.back() = std::string(300000, 'u');  // A URI of three chunks.
  tPostings& all = terms.enter("all");
  for (UINT d = 0; d < docs.size(); ++d) all.set(d, d % 9 + 1);
  terms.enter(std::string(200000, 'x')).set(7, 3);
  // 39999 is the highest docID that 40000 documents allow.
  terms.enter("z").set(39999, 12);
  const std::string text = writeText(docs, terms);
  const int fd = memoryFile(text);
  std::vector<tDocURI> loadedDocs;
  tTermIndex loadedTerms;
  ASSERT_TRUE(readCollection(fd, loadedDocs, loadedTerms));
  ::close(fd);
  EXPECT_EQ(loadedDocs, docs);
  // The index is compared through its text: equal bytes mean equal terms, docIDs and counts,
  // without walking both indexes.
  EXPECT_EQ(writeText(loadedDocs, loadedTerms), text);
}

TEST(CollectionFileTest, PairsReadAlikeWhereverTheyFallInALine) {
  // Pairs as written are read many at a time from a window of the line;
  // every other spelling is read one number at a time. Terms of every
  // length move each spelling across the window's edges in turn.
  const std::string pairs =
      " 1 1 2 22 3 333 4 4444 5 55555 6 666666 7 7777777 8 88888888"
      " 9 999999999 10 1000000000 11 4294967295 00000012 012"
      "  13 13\t14 14 +15 15 16\r\n17 -4294967278 1\n";
  // The odd spellings near the end decide this list. "00000012 012" is 12:12, the line break
  // between 16 and 17 is mere white space and gives 16:17, and -4294967278 wraps to 4294967296 -
  // 4294967278 = 18.
  const std::string expected =
      " 1:1 2:22 3:333 4:4444 5:55555 6:666666 7:7777777 8:88888888"
      " 9:999999999 10:1000000000 11:4294967295 12:12 13:13 14:14 15:15"
      " 16:17 18:1";
  // 19 documents make 18 the last valid docID, which is the one the wrapped number gives.
  std::string docs = "19\n";
  for (int d = 0; d < 19; ++d) docs += "u\n";
  // Each further byte of the term moves the pairs one byte along the line. The count of 17 has to
  // match the number of pairs in the string; change both together.
  for (std::size_t length = 1; length <= 70; ++length) {
    SCOPED_TRACE(length);
    const std::string term(length, 't');
    const tLoaded loaded =
        readText(docs + "1\n" + term + " 17" + pairs + "-EOF-\n");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.lines, std::vector<std::string>{term + expected});
  }
}

// The file has 9 documents, so docID 9 is the first one out of range. In each failing line one
// thing is wrong, and the last line has the same shape without a flaw, which shows that the
// refusals come from the flaw and not from the setting.
TEST(CollectionFileTest, ANumberCutByTheWindowOrTooLongFailsAlike) {
  const std::pair<std::string, bool> cases[] = {
      {" 5 1 6 4294967296 ", false},   // Above the largest number.
      {" 5 1 6 99999999999 ", false},  // Eleven digits.
      {" 5 1 6 0 ", false},            // No occurrences.
      {" 5 1 9 1 ", false},            // Beyond the documents.
      {" 5 1 6 x ", false},            // No digits.
      {" 5 1x6 1 ", false},            // Not white space between pairs.
      {" 5x1 6 1 ", false},            // Nor within one.
      {" 5 1 6 1 ", true}};
  // Enough after the line that the window may cover all of it.
  const std::string padding = "#" + std::string(100, 'c') + "\n-EOF-\n";
  for (const auto& [line, ok] : cases) {
    for (std::size_t length = 1; length <= 70; ++length) {
      SCOPED_TRACE(line + " after a term of " + std::to_string(length));
      const tLoaded loaded =
          readText("9\nu\nu\nu\nu\nu\nu\nu\nu\nu\n1\n" +
                   std::string(length, 't') + " 2" + line + "\n" + padding);
      // The verdict must be the same at all 70 term lengths, whichever way of reading the numbers
      // happens to meet the flaw.
      EXPECT_EQ(loaded.ok, ok);
    }
  }
}

TEST(CollectionFileTest, LoadedPostingsChangeLikeAnyOthers) {
  // A loaded term's postings may lie in storage shared by the whole file:
  // changing one term's must not touch another's.
  const int fd = memoryFile(
      "9\nu\nu\nu\nu\nu\nu\nu\nu\nu\n4\n"
      "a 3 1 1 3 1 5 1 \nb 2 2 2 4 2 \nc 1 7 7 \nd 3 8 1 6 1 0 1 \n-EOF-\n");
  std::vector<tDocURI> docs;
  tTermIndex terms;
  ASSERT_TRUE(readCollection(fd, docs, terms));
  ::close(fd);
  tPostings& a = terms.enter("a");
  // One posting goes and two come, so "a" ends with four where three were loaded. The line of "b"
  // expected below would show it if these changes ran over into its neighbour.
  a.erase(3);
  a.addOccurrences(8, 2);  // Grows: moves out of the shared storage.
  a.set(0, 4);
  tPostings& b = terms.enter("b");
  // Setting a docID that is already there replaces its count, 2 by 9, and adds no second posting.
  b.set(4, 9);
  b.erase(2);
  // The copy must have postings of its own: erasing 6 from it leaves two there, while the line of
  // "d" expected below still has three. That line also shows docIDs loaded as 8, 6, 0 coming out
  // sorted.
  tPostings copy(terms.enter("d"));
  copy.erase(6);
  terms.enter("c").addOccurrence(7);
  EXPECT_THAT(writeText(docs, terms),
              testing::HasSubstr("a 4 0 4 1 1 5 1 8 2 \nb 1 4 9 \nc 1 7 8 \n"
                                 "d 3 0 1 6 1 8 1 \n"));
  EXPECT_EQ(copy.size(), 2u);
}

TEST(CollectionFileTest, NumbersOfEveryLengthRoundTrip) {
  // One document more than a million, so that docID 1000000 is valid.
  std::vector<tDocURI> docs(1000001, "d");
  tTermIndex terms;
  std::string pairs;
  tPostings& x = terms.enter("x");
  // d runs through the 7 powers of ten from 1 to 1000000, and d - 1 and d lie on either side of a
  // change in length: 0 and 1, 9 and 10, 99 and 100. That makes the 14 pairs expected below,
  // already in ascending order, so pairs can be built alongside.
  for (UINT d = 1; d <= 1000000; d *= 10) {
    for (const UINT docID : {d - 1, d}) {
      x.set(docID, docID + 1);
      pairs += std::to_string(docID) + " " + std::to_string(docID + 1) + " ";
    }
  }
  // The remainders modulo 7 are 3, 5 and 6, which gives the three counts distinct docIDs.
  // 4294967295 is the largest count that 32 bits hold.
  for (const UINT count : {4294967295u, 999999999u, 1000000000u}) {
    terms.enter("y").set(count % 7, count);
  }
  const std::string text = writeText(docs, terms);
  // The newlines at both ends make this match the whole line, so a pair too many or too few fails.
  EXPECT_THAT(text, testing::HasSubstr("\nx 14 " + pairs + "\n"));
  EXPECT_THAT(text, testing::HasSubstr("\ny 3 3 4294967295 5 999999999 "
                                       "6 1000000000 \n"));
  const int fd = memoryFile(text);
  std::vector<tDocURI> loadedDocs;
  tTermIndex loadedTerms;
  ASSERT_TRUE(readCollection(fd, loadedDocs, loadedTerms));
  ::close(fd);
  EXPECT_EQ(writeText(loadedDocs, loadedTerms), text);
}

TEST(CollectionFileTest, TermsAddedAfterALoadAreWrittenInOrder) {
  // Loaded terms are ordered already; new ones must be merged among them.
  const int fd = memoryFile("2\na\nb\n3\nb 1 0 1\nd 1 1 1\nf 1 0 2\n-EOF-\n");
  std::vector<tDocURI> docs;
  tTermIndex terms;
  ASSERT_TRUE(readCollection(fd, docs, terms));
  ::close(fd);
  // The new terms fall before, between and after the loaded b, d and f. "b" itself exists and must
  // gain a posting, not a second line. "\xE0" has to come last, which holds only if bytes are
  // compared as unsigned.
  for (const char* term : {"g", "a", "e", "c", "\xE0", "b"}) {
    terms.enter(term).set(1, 4);
  }
  EXPECT_THAT(writeText(docs, terms),
              testing::HasSubstr("a 1 1 4 \nb 2 0 1 1 4 \nc 1 1 4 \n"
                                 "d 1 1 1 \ne 1 1 4 \nf 1 0 2 \ng 1 1 4 \n"
                                 "\xE0 1 1 4 \n"));
  // "ab" belongs between two terms already written, so an order kept from the previous write must
  // not be used again unchanged.
  terms.enter("ab").set(0, 1);  // And again after an order was computed.
  EXPECT_THAT(writeText(docs, terms),
              testing::HasSubstr("a 1 1 4 \nab 1 0 1 \nb 2 0 1 1 4 \n"));
}

TEST(CollectionFileTest, EveryTruncationFailsUntilTheMarkerIsWhole) {
  tTermIndex terms;
  terms.enter("foo").set(0, 2);
  terms.enter("foo").set(1, 1);
  terms.enter("bar").set(1, 3);
  const std::string text = writeText({"a.txt", "b c.txt"}, terms);
  const std::size_t marker = text.rfind("-EOF-");
  // The text ends in the marker and a newline, so the loop stops at marker + 5, the one length
  // that succeeds: the marker needs its five bytes but not the newline after it.
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(readText(text.substr(0, length)).ok, length >= marker + 5);
  }
}

TEST(CollectionFileTest, LargeFilesRoundTrip) {
  tTermIndex terms;
  std::vector<tDocURI> docs;
  for (UINT d = 0; d < 3000; ++d) docs.push_back("docs/" + std::to_string(d));
  for (UINT t = 0; t < 20000; ++t) {
    // 7919 and 20011 have no common factor, so the 20000 names are distinct, and they are entered
    // out of order: t0, t7919, t15838, t3746.
    tPostings& postings = terms.enter("t" + std::to_string(t * 7919 % 20011));
    // Start and step vary with t, from 97 to 146 documents apart, so a term gets between 21 and 31
    // postings.
    for (UINT d = t % 13; d < 3000; d += 97 + t % 50)
      postings.set(d, t % 9 + 1);
  }
  const std::string text = writeText(docs, terms);
  ASSERT_GT(text.size(), 2u << 20);  // More than one read chunk.
  const int fd = memoryFile(text);
  std::vector<tDocURI> loadedDocs;
  tTermIndex loadedTerms;
  ASSERT_TRUE(readCollection(fd, loadedDocs, loadedTerms));
  ::close(fd);
  EXPECT_EQ(loadedDocs, docs);
  EXPECT_EQ(writeText(loadedDocs, loadedTerms), text);
}

}  // namespace

// What the storable tests promise: a name or term passing them comes back
// from the file as it went in, one failing them would not.
TEST(CollectionFileTest, StorableNamesAndTermsAreExactlyThoseThatRoundTrip) {
  // Each name is tried both as a URI and as a term, and the two verdicts may differ: "a b" keeps
  // its space as a URI, but as a term it would end at that space. A new rule in either predicate
  // needs a name here that tells it apart.
  const std::vector<std::string> kNames = {
      "a",    "a b", "a\tb", "tail ", "#hash", "-EOF-", "\xff\x01",
      " a",   "\ta", "\va",  "\fa",   "\ra",   "\na",   "a\nb",
      "a\rb", "a\r", "",     "#",     "a#",    "x\x0b"};
  for (const std::string& name : kNames) {
    SCOPED_TRACE(testing::PrintToString(name));
    tTermIndex terms;
    terms.enter("t").addOccurrence(0);
    // writeText expects the write to succeed even for a name that cannot be stored. The writer
    // does not refuse such names; it is the reading back that shows the loss.
    const tLoaded asURI = readText(writeText({name}, terms));
    EXPECT_EQ(isStorableURI(name),
              asURI.ok && asURI.docs == std::vector<tDocURI>{name});

    tTermIndex asTerm;
    // The empty name is not entered as a term. The file then has no term lines, the comparison
    // below is false, and isStorableTerm must therefore refuse it.
    if (!name.empty()) asTerm.enter(name).addOccurrence(0);
    const tLoaded term = readText(writeText({"d"}, asTerm));
    EXPECT_EQ(isStorableTerm(name),
              term.ok && term.lines == std::vector<std::string>{name + " 0:1"});
  }
}

// A store that changes a long line at one document finds the pairs it
// keeps by counting spaces, eight bytes at a time: every pair of lines of
// every length, numbers of every width, must be found where it begins.
TEST(CollectionFileTest, PairsOfALineAreFoundWhereTheyBegin) {
  for (UINT n = 0; n <= 40; ++n) {
    std::string pairs;
    std::vector<std::size_t> starts;
    for (UINT k = 0; k < n; ++k) {
      starts.push_back(pairs.size());
      const UINT docID = k * k * k * 977;  // 1 to 8 digits.
      pairs += std::to_string(docID) + " " + std::to_string(k % 3 + 1) + " ";
    }
    // The end of the pairs counts as a start too, so starts has n + 1 entries and starts[n] is
    // where a pair after the last would begin.
    starts.push_back(pairs.size());
    const std::string line = "term " + std::to_string(n) + " " + pairs + "\n";
    // found is a view into line and is valid only as long as line lives.
    std::string_view found;
    ASSERT_TRUE(pairsOfLine(line, "term", n, found)) << line;
    EXPECT_EQ(found, pairs);
    for (std::size_t from = 0; from <= n; ++from) {
      // k goes one step too far on purpose. With n = 3 and from = 1, k = 2 gives the end of the
      // pairs, and k = 3 must give npos.
      for (std::size_t k = 0; from + k <= n + 1; ++k) {
        const std::size_t want =
            from + k <= n ? starts[from + k] : std::string_view::npos;
        EXPECT_EQ(pairAt(found, starts[from], k), want)
            << "n " << n << " from " << from << " k " << k;
      }
      if (from < n) {
        const auto docID = static_cast<UINT>(from * from * from * 977);
        const std::string_view at = found.substr(starts[from]);
        EXPECT_TRUE(pairIsOf(at, docID));
        EXPECT_FALSE(pairIsOf(at, docID + 1));
        // Its first digits are no other docID.
        if (docID >= 10) {
          // For 977 this tries 97, which a comparison that ignores the space after the number
          // would accept. The check above leaves out docID 0, as 0 / 10 is 0 again, the right
          // docID.
          EXPECT_FALSE(pairIsOf(at, docID / 10));
        }
      }
    }
  }
  std::string_view pairs;
  // Only the second line is accepted. The others lack the final newline, name another term, have a
  // count of 20 or 3 in place of 2, or miss the space after the term. "20" matters most, as it
  // begins with the count asked for.
  for (const char* other :
       {"term 2 1 1 2 1 ", "term 2 1 1 2 1 \n", "tern 2 1 1 2 1 \n",
        "term 20 1 1 2 1 \n", "term 3 1 1 2 1 \n", "term2 1 1 2 1 \n"}) {
    EXPECT_EQ(pairsOfLine(other, "term", 2, pairs),
              std::string_view(other) == "term 2 1 1 2 1 \n")
        << other;
  }
}
