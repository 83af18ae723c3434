// Inputs chosen to break the program: markup and control characters in file
// names, binary and enormous documents, hand-edited and truncated collection
// files, special files where regular ones belong, and a query near the
// largest argument the system passes. Each gets its answer, and no run loses
// what the collection held.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "cli/CliExpected.h"
#include "cli/CliRunner.h"

namespace {

using ::testing::HasSubstr;

const std::string kCol = "collection_none_nostopwords.col";
const std::string kLoadFailed = loadFailed(kCol);
const std::string kStopWordsFailed =
    "Caugh trawlException: Tokenizers/StopWordTokenizer:11 Failed opening "
    "stopword file stopwords.txt<br>\n";

std::string loaded(std::size_t docs) { return loadedFrom(kCol, docs); }
std::string refused(const std::string& name, const std::string& why) {
  return "Indexing " + name + " ... Failed, " + why + "<br>\n";
}
// A literal that holds zero bytes.
template <std::size_t n>
std::string bytes(const char (&text)[n]) {
  return std::string(text, n - 1);
}
// The same text with its document count raised by one.
std::string oneMoreDocument(std::string text) {
  return text.replace(text.find("\n2\n"), 3, "\n3\n");
}

// The runs use -s none -n: no stop-word file, and terms as they are written.
class HostileInputTest : public CliTest {
 protected:
  tRun plain(std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", "none", "-n"});
    return run(args);
  }
  // Starts the collection with one document, which must survive every run.
  void keep() {
    write("keeper.txt", "kept");
    ASSERT_EQ(plain({"keeper.txt"}).status, 0);
  }
};

TEST_F(HostileInputTest, FileNamesAreEscapedInOutputAndKeptInTheFile) {
  keep();
  std::filesystem::create_directory(path("<script>alert('x')<"));
  const struct {
    std::string name, shown;
  } stored[] = {
      {"<script>alert('x')</script>",
       "&lt;script&gt;alert('x')&lt;/script&gt;"},
      {"\"double\" & 'single'.txt", "&quot;double&quot; &amp; 'single'.txt"},
      {"AT&T &amp; co.txt", "AT&amp;T &amp;amp; co.txt"},
      {"two  spaces and a trailing one ", "two  spaces and a trailing one "},
      {"-dash.txt", "-dash.txt"},
      {"--", "--"},
      {"-q", "-q"},
      {"-EOF-", "-EOF-"},
      {"#hash", "#hash"},
      {"tab\tinside", "tab\tinside"},
      // Regression: escape sequences in a name repainted the terminal.
      {"e\x1b[31m.txt", "e&#27;[31m.txt"},
      {"bell\x07 del\x7f", "bell&#7; del&#127;"},
  };
  // Line ends would split the name in the file; never indexed.
  const struct {
    std::string name, shown;
  } unstorable[] = {{"new\nline", "new\nline"},
                    {"carriage\rreturn", "carriage&#13;return"},
                    {"\nleading", "\nleading"},
                    {"trailing\n", "trailing\n"}};
  std::vector<std::string> args = {"--"};
  std::string expected = loaded(1);
  std::vector<std::string> uris = {"keeper.txt"};
  std::string postings = "shared " + std::to_string(std::size(stored)) + " ";
  for (const auto& file : stored) {
    write(file.name, "shared");
    args.push_back(file.name);
    expected += indexed(file.shown, 1);
    postings += std::to_string(uris.size()) + " 1 ";
    uris.push_back(file.name);
  }
  for (const auto& file : unstorable) {
    write(file.name, "never");
    args.push_back(file.name);
    expected += refused(file.shown, "unsupported file name");
  }
  const tRun first = plain(args);
  EXPECT_EQ(first.out, expected + kStored + kNotQuering);
  EXPECT_EQ(first.status, 0);
  const std::string file = collection(uris, {"kept 1 0 1 ", postings});
  EXPECT_EQ(read(kCol), file);

  // Loaded back, every name is found again: indexing them once more adds
  // nothing.
  const tRun again = plain(args);
  EXPECT_THAT(again.out, HasSubstr(loaded(uris.size())));
  EXPECT_EQ(read(kCol), file);

  const tRun query = plain({"-q", "shared"});
  EXPECT_THAT(query.out,
              HasSubstr("Done [" + std::to_string(std::size(stored)) +
                        " document(s) matched]"));
  for (const auto& name : stored) {
    EXPECT_THAT(query.out, HasSubstr("\">" + name.shown + "</a></td>"));
  }
  EXPECT_THAT(query.out, ::testing::Not(HasSubstr("<script>")));

  // Without "--" a leading dash is an option.
  const tRun option = plain({"-dash.txt"});
  EXPECT_THAT(option.out, HasSubstr("Usage: Trawl"));
  EXPECT_EQ(option.status, 255);
  EXPECT_EQ(read(kCol), file);
}

TEST_F(HostileInputTest, BinaryAndEnormousDocuments) {
  keep();
  write("nul.bin", std::string(100000, '\0'));
  std::string high;
  for (int i = 0; i < 800; ++i) {
    for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  }
  write("high.bin", high);
  write("between.bin", bytes("\0one\xff\x80two\x7f"));
  std::string token(10 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < token.size(); i += 7) token[i] = 'Q';
  write("token.txt", token);
  for (char& c : token) c = c == 'Q' ? 'q' : c;
  std::string million;
  million.reserve(8000000);
  for (int i = 0; i < 1000000; ++i) million += "t" + std::to_string(i) + " ";
  write("million.txt", million);

  const tRun result = plain({"nul.bin", "high.bin", "between.bin", "token.txt",
                             "million.txt", "-q", "t999999 kept"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(
      result.out,
      HasSubstr(loaded(1) + indexed("nul.bin", 0) + indexed("high.bin", 0) +
                indexed("between.bin", 2) + indexed("token.txt", 1) +
                indexed("million.txt", 1000000) + kStored +
                "Quering 't999999 kept' ... Done [2 document(s) "
                "matched]<br>\n"));
  const std::string file = read(kCol);
  EXPECT_THAT(file, HasSubstr("\nkept 1 0 1 \n"));
  EXPECT_THAT(file, HasSubstr("\n" + token + " 1 4 1 \n"));
  // The terms: a million, one, two, kept and the long one.
  EXPECT_THAT(file, HasSubstr("\n# termByDoc map size\n1000004\n"));

  // The file loads back whole.
  const tRun again = plain({"-q", "t0 two"});
  EXPECT_THAT(again.out, HasSubstr(loaded(6) + "Quering 't0 two' ... Done [2 "
                                               "document(s) matched]"));
  EXPECT_EQ(again.status, 0);
}

TEST_F(HostileInputTest, EveryStemmerTakesBinaryAndEnormousTokens) {
  writeStopWords();
  write("nul.bin", std::string(1000, '\0') + "word" + std::string(10, '\0'));
  std::string high(1000, '\xe9');
  write("high.bin", high + "caf" + high);
  write("token.txt", std::string(10 * 1024 * 1024, 'y') + "ational");
  const std::string long256 = std::string(256, 'b') + "ing";
  write("long.txt", long256 + " " + std::string(255, 'c'));
  for (const std::string stemmer : {"porter", "paice", "lovins"}) {
    SCOPED_TRACE(stemmer);
    const tRun result =
        run({"-s", stemmer, "nul.bin", "high.bin", "token.txt", "long.txt"});
    const std::string col = "collection_" + stemmer + "_stopwords.col";
    EXPECT_EQ(result.out, "Loading old collection " + col +
                              " ... Failed (either no old collection or "
                              "corrupt collection)<br>\n" +
                              indexed("nul.bin", 1) + indexed("high.bin", 1) +
                              indexed("token.txt", 1) + indexed("long.txt", 2) +
                              kStored + kNotQuering);
    EXPECT_EQ(run({"-s", stemmer, "-q", ""}).out,
              loadedFrom(col, 4) + kNotQuering);
  }
}

// Numbers are read as unsigned extraction reads them: a sign, then digits;
// "-n" is 2^32 - n; beyond 4294967295 the read fails. Then N and T must be
// met, docIDs must be below N and termCounts above 0.
TEST_F(HostileInputTest, HandEditedCollections) {
  const struct {
    const char* name;
    std::string text;
    std::string after;  // Once z.txt is indexed; empty: the load fails.
  } cases[] = {
      {"N of -0", "-0\n0\n-EOF-\n", collection({"z.txt"}, {"z 1 0 1 "})},
      {"N of -4294967295 is 1", "-4294967295\na\n0\n-EOF-\n",
       collection({"a", "z.txt"}, {"z 1 1 1 "})},
      {"N of +1", "+1\na\n0\n-EOF-\n",
       collection({"a", "z.txt"}, {"z 1 1 1 "})},
      {"N of -1 is 4294967295", "-1\na\n0\n-EOF-\n", ""},
      {"N of -4294967296", "-4294967296\na\n0\n-EOF-\n", ""},
      {"two signs", "+-1\na\n0\n-EOF-\n", ""},
      {"a sign alone", "- 1\na\n0\n-EOF-\n", ""},
      {"T of 4294967295", "1\na\n4294967295\nx 1 0 1\n-EOF-\n", ""},
      {"T of -1", "1\na\n-1\nx 1 0 1\n-EOF-\n", ""},
      {"numDocsPerTerm of 4294967295", "1\na\n1\nx 4294967295 0 1\n-EOF-\n",
       ""},
      {"numDocsPerTerm of -0", "1\na\n1\nx -0\n-EOF-\n",
       collection({"a", "z.txt"}, {"x 0 ", "z 1 1 1 "})},
      {"docID of -1", "1\na\n1\nx 1 -1 1\n-EOF-\n", ""},
      {"docID of -4294967295 is 1", "2\na\nb\n1\nx 1 -4294967295 3\n-EOF-\n",
       collection({"a", "b", "z.txt"}, {"x 1 1 3 ", "z 1 2 1 "})},
      {"termCount of -1 is 4294967295", "1\na\n1\nx 1 0 -1\n-EOF-\n",
       collection({"a", "z.txt"}, {"x 1 0 4294967295 ", "z 1 1 1 "})},
      {"termCount of -0", "1\na\n1\nx 1 0 -0\n-EOF-\n", ""},
      {"termCount of 4294967296", "1\na\n1\nx 1 0 4294967296\n-EOF-\n", ""},
      {"docID beyond N", "2\na\nb\n1\nx 1 7 1\n-EOF-\n", ""},
      {"CR line ends", "1\ra\r1\rx 1 0 2\r-EOF-\r",
       collection({"a", "z.txt"}, {"x 1 0 2 ", "z 1 1 1 "})},
      {"CR LF and a comment everywhere it may be",
       "# a\r\n2\r\n a b \r\nc\r\n# b\r\n1\r\n# c\r\nx 2 0 1 1 4 \r\n# d\r\n"
       "-EOF-\r\n",
       collection({"a b ", "c", "z.txt"}, {"x 2 0 1 1 4 ", "z 1 2 1 "})},
      {"a comment between term lines",
       "1\na\n2\nx 1 0 1\n# c\ny 1 0 1\n-EOF-\n", ""},
      {"a comment inside a term line", "1\na\n1\nx 1 # c\n0 1\n-EOF-\n", ""},
      {"a term that is only #", "1\na\n1\n# 0\n-EOF-\n", ""},
      {"the marker glued to text", "1\na\n0\n-EOF-x\n", ""},
      {"the marker in lower case", "1\na\n0\n-eof-\n", ""},
      {"the comment but no marker", "1\na\n0\n# EOF line (do not remove)\n",
       ""},
      {"a postings count too low", "2\na\nb\n1\nx 1 0 1 1 1\n-EOF-\n", ""},
      {"N one too many takes the comment as a URI",
       oneMoreDocument(collection({"a", "b"}, {"x 1 1 1 "})),
       collection({"a", "b", "# termByDoc map size", "z.txt"},
                  {"x 1 1 1 ", "z 1 3 1 "})},
      {"a later docID of a line wins", "2\na\nb\n1\nx 2 1 5 1 7\n-EOF-\n",
       collection({"a", "b", "z.txt"}, {"x 1 1 7 ", "z 1 2 1 "})},
      {"a later line of a term wins", "1\na\n2\nx 1 0 1\nx 1 0 9\n-EOF-\n",
       collection({"a", "z.txt"}, {"x 1 0 9 ", "z 1 1 1 "})},
      {"NUL and high bytes in a term and a URI",
       bytes("1\na\0\xff\n1\nx\0\xfe 1 0 1\n-EOF-\n"),
       collection({bytes("a\0\xff"), "z.txt"},
                  {bytes("x\0\xfe 1 0 1 "), "z 1 1 1 "})},
  };
  write("z.txt", "z");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path(kCol + ".corrupt"));
    write(kCol, c.text);
    const tRun result = plain({"z.txt"});
    EXPECT_EQ(result.status, 0);
    if (c.after.empty()) {
      EXPECT_EQ(result.out,
                kLoadFailed + indexed("z.txt", 1) + kStored + kNotQuering);
      EXPECT_EQ(read(kCol), collection({"z.txt"}, {"z 1 0 1 "}));
      EXPECT_EQ(read(kCol + ".corrupt"), c.text);  // Set aside, not lost.
    } else {
      // The file held one document fewer than it holds now.
      const std::size_t docs = std::stoul(c.after.substr(c.after.find('\n')));
      EXPECT_EQ(result.out,
                loaded(docs - 1) + indexed("z.txt", 1) + kStored + kNotQuering);
      EXPECT_EQ(read(kCol), c.after);
      EXPECT_FALSE(exists(kCol + ".corrupt"));
    }
  }
}

// A collection cut short anywhere before the end of its marker does not
// load: it takes all N URIs, all T term lines and the whole marker, and a
// number or word cut short only leaves the next read without input. With
// the marker whole it loads, whether or not its line feed follows.
TEST_F(HostileInputTest, EveryTruncationOfAValidFile) {
  write("a.txt", "alpha beta beta");
  write("b b.txt", "beta gamma");
  write("c.txt", "");
  ASSERT_EQ(plain({"a.txt", "b b.txt", "c.txt"}).status, 0);
  write("a.txt", "delta");  // Leaves alpha with no documents.
  ASSERT_EQ(plain({"a.txt"}).status, 0);
  const std::string whole = read(kCol);
  ASSERT_EQ(whole, collection({"a.txt", "b b.txt", "c.txt"},
                              {"alpha 0 ", "beta 1 1 1 ", "delta 1 0 1 ",
                               "gamma 1 1 1 "}));
  const std::size_t markerEnd = whole.rfind("-EOF-") + 5;
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    SCOPED_TRACE(::testing::PrintToString(whole.substr(0, size)));
    write(kCol, whole.substr(0, size));
    const tRun result = plain({"-q", ""});
    EXPECT_EQ(result.out,
              (size >= markerEnd ? loaded(3) : kLoadFailed) + kNotQuering);
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(HostileInputTest, SpecialFilesAreNeverOpened) {
  keep();
  const std::string before = read(kCol);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0);
  ASSERT_EQ(::symlink("absent", path("dangling").c_str()), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = path("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  const tRun result = plain({"/dev/zero", "zero", "fifo", "/dev/urandom",
                             "/dev/stdin", "socket", "dangling"});
  ::close(listener);
  EXPECT_EQ(result.out, loaded(1) + refused("/dev/zero", "not a regular file") +
                            refused("zero", "not a regular file") +
                            refused("fifo", "not a regular file") +
                            refused("/dev/urandom", "not a regular file") +
                            refused("/dev/stdin", "not a regular file") +
                            refused("socket", "not a regular file") +
                            refused("dangling", "file not found") +
                            kNotQuering);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read(kCol), before);
}

TEST_F(HostileInputTest, SpecialFilesWhereTheProgramReadsItsOwn) {
  write("a.txt", "alpha");
  // Stop words: a FIFO would block the run and /dev/zero never end it.
  for (const std::string target : {"fifo", "/dev/zero", "absent"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(path("stopwords.txt"));
    if (target == "fifo") {
      ASSERT_EQ(::mkfifo(path("stopwords.txt").c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink(target.c_str(), path("stopwords.txt").c_str()), 0);
    }
    const tRun result = run({"a.txt", "-q", "alpha"});
    EXPECT_EQ(result.out, kStopWordsFailed);
    EXPECT_EQ(result.status, 255);
  }
  // The collection file: neither read nor replaced, since what it holds is
  // not known; nothing is made beside the device either.
  for (const std::string target : {"fifo", "/dev/zero"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(path(kCol));
    if (target == "fifo") {
      ASSERT_EQ(::mkfifo(path(kCol).c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink(target.c_str(), path(kCol).c_str()), 0);
    }
    const tRun result = plain({"a.txt"});
    EXPECT_EQ(result.out, kLoadFailed + indexed("a.txt", 1) +
                              storeFailed(kCol) + kNotQuering);
    EXPECT_EQ(result.status, 255);
    struct stat info;
    ASSERT_EQ(::lstat(path(kCol).c_str(), &info), 0);
    EXPECT_EQ(S_ISFIFO(info.st_mode), target == "fifo");
    EXPECT_FALSE(exists(kCol + ".corrupt"));
    EXPECT_TRUE(temporaries().empty());
    EXPECT_FALSE(std::filesystem::exists("/dev/zero.lock"));
  }
}

// About 100 KB in one argument, near the 128 KB the kernel passes.
TEST_F(HostileInputTest, QueryOfTwentyThousandTerms) {
  std::vector<std::string> words;
  std::string query;
  for (int i = 0; words.size() < 20000; ++i) {
    std::string word = {static_cast<char>('a' + i / 17576 % 26),
                        static_cast<char>('a' + i / 676 % 26),
                        static_cast<char>('a' + i / 26 % 26),
                        static_cast<char>('a' + i % 26)};
    words.push_back(word);
    query += word + " ";
  }
  query.pop_back();
  ASSERT_GT(query.size(), 99000u);
  write("all.txt", query);
  write("some.txt", "aaaa aaab aaac");
  write("other.txt", "other");
  ASSERT_EQ(plain({"all.txt", "some.txt", "other.txt"}).status, 0);

  std::string list = "[ ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    list += (i > 0 ? " , " : "") + words[i];
  }
  list += "]";
  // all.txt holds what the query holds; some.txt three of its terms.
  const double shared = std::log(3.0 / 2);
  const double rare = std::log(3.0);
  const double norm = std::sqrt(3 * shared * shared + 19997 * rare * rare);
  const std::string someScore =
      g(3 * shared * shared / (norm * std::sqrt(3.0) * shared));
  for (const std::string matcher : {"any", "all"}) {
    SCOPED_TRACE(matcher);
    const tRun result = plain({"-m", matcher, "-q", query});
    const bool any = matcher == "any";
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out,
                HasSubstr("' ... Done [" + std::string(any ? "2" : "1") +
                          " document(s) matched]<br>\nTokenized query: " +
                          list + "<br>\n"));
    std::string rows =
        "<tr><td>20000</td><td><a href=\"all.txt\">all.txt</a></td><td>1</td>"
        "</tr>\n";
    if (any) {
      rows += "<tr><td>3</td><td><a href=\"some.txt\">some.txt</a></td><td>" +
              someScore + "</td></tr>\n";
    }
    EXPECT_THAT(result.out, HasSubstr("</u></tr>\n" + rows + "</table>\n"));
  }
}

}  // namespace
