#include "Engine/CollectionFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

// A file in memory holding text, positioned at its start.
int memoryFile(const std::string& text) {
  const int fd = ::memfd_create("collection", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string contents(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, got);
  return text;
}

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
  for (const tTermIndex::tEntry* entry : terms.inOrder()) {
    std::string line(entry->term);
    for (const tPosting& posting : entry->postings) {
      line += " " + std::to_string(posting.docID) + ":" +
              std::to_string(posting.termCount);
    }
    loaded.lines.push_back(line);
  }
  return loaded;
}

std::string writeText(const std::vector<tDocURI>& docs,
                      const tTermIndex& terms) {
  const int fd = memoryFile("");
  EXPECT_TRUE(writeCollection(fd, docs, terms));
  std::string text = contents(fd);
  ::close(fd);
  return text;
}

TEST(CollectionFileTest, WritesTheDocumentedLayout) {
  tTermIndex terms;
  terms.enter("foo").set(0, 2);
  terms.enter("foo").set(1, 1);
  terms.enter("bar").set(0, 1);
  terms.enter("gone");
  EXPECT_EQ(writeText({"a.txt", "b.txt"}, terms),
            "# docID2URI mapping: size, URI1, URI2, ...\n2\na.txt\nb.txt\n"
            "# termByDoc map size\n3\n"
            "# termByDoc map: <term> <numDocsPerTerm> docID1 termCount1 "
            "docID2 termCount2, ... \n"
            "bar 1 0 1 \nfoo 2 0 2 1 1 \ngone 0 \n"
            "# EOF line (do not remove)\n-EOF-\n");
  EXPECT_EQ(writeText({}, tTermIndex()),
            "# docID2URI mapping: size, URI1, URI2, ...\n0\n"
            "# termByDoc map size\n0\n"
            "# termByDoc map: <term> <numDocsPerTerm> docID1 termCount1 "
            "docID2 termCount2, ... \n"
            "# EOF line (do not remove)\n-EOF-\n");
}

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
    if (c.ok) {
      EXPECT_EQ(loaded.docs, c.docs);
      EXPECT_EQ(loaded.lines, c.lines);
    }
  }
}

TEST(CollectionFileTest, EveryTruncationFailsUntilTheMarkerIsWhole) {
  tTermIndex terms;
  terms.enter("foo").set(0, 2);
  terms.enter("foo").set(1, 1);
  terms.enter("bar").set(1, 3);
  const std::string text = writeText({"a.txt", "b c.txt"}, terms);
  const std::size_t marker = text.rfind("-EOF-");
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
    tPostings& postings = terms.enter("t" + std::to_string(t * 7919 % 20011));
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
