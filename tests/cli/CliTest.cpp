// The program as a user runs it: options, progress lines, exit status and the
// collection file, byte for byte.
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "Matchers/Matchers.h"
#include "Tokenizers/Stemmers.h"
#include "cli/CliExpected.h"
#include "cli/CliRunner.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// UsageErrors compares this text whole with the output, and offered() reads the -s and -m lines of
// it, so both the wording and the three blanks before each option matter.
const std::string kUsage =
    "<u>Trawl: Search Engine implementation</u><br>\n"
    "Usage: Trawl [options] file1 file2 ... <br>\n"
    " file1 ... - Are the files to index (may be empty)<br>\n"
    " options:<br>\n"
    "   -q queryString              : Run the supplied query on the "
    "collection<br>\n"
    "   -s porter/paice/lovins/none : Use the given stemmer (default is "
    "porter)<br>\n"
    "   -m all/any                  : Match any query token (default) or all "
    "query tokens<br>\n"
    "   -n                          : Do not ignore stopwords (default is to "
    "ignore stopwords)<br>\n"
    "   -h [linkPrefix]             : Print results in HTML format prefixing "
    "links with optional arg<br>\n"
    "Examples:<br>\n"
    "  Trawl lecture1.txt lecture2.txt<br>\n"
    "\t- This will index the specified files in the collection<br>\n"
    "  Trawl -q 'IR LF IDF'<br>\n"
    "\t- This will query the collection for IR and/or LF and/or IDF<br>\n"
    "  Trawl -s none -n -m any -q 'vector space model'<br>\n"
    "\t- This will query the no-stemmer no-stopword collection for "
    "documents<br>\n"
    "\t  with all the query terms (i.e, vector & space & model)<br>\n"
    "Note: Each configuration uses a different indexing collection file "
    "(.col)<br>\n";

// The file a run uses when neither -s nor -n is given. Another configuration has another file: -s
// none -n stores in collection_none_nostopwords.col, so a test that changes these options must
// read that one.
const std::string kCol = "collection_porter_stopwords.col";
const std::string kLoadFailed = loadFailed(kCol);
const std::string kStoreFailed = storeFailed(kCol);

// The progress line of a load that succeeds, where docs counts the documents already stored,
// before the run indexes its own.
std::string loaded(std::size_t docs, const std::string& col = kCol) {
  return loadedFrom(col, docs);
}

// Status 255 is an exit the program chose: run() gives -1 for a child ended by a signal, so a
// crash cannot pass for a usage error here.
TEST_F(CliTest, UsageErrors) {
  writeStopWords();
  // The last argument being -q or -h leaves the option without its value, which is a usage error.
  // Option values are lower-cased before they are looked up and escaped for HTML when echoed, so
  // Snow<b>&" comes back as snow&lt;b&gt;&amp;&quot;. ANYTHING shows that a name must match whole,
  // not just begin with any.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, kUsage},
      {{"-x"}, kUsage},
      {{"-q"}, kUsage},
      {{"a.txt", "-h"}, kUsage},
      {{"-s", "foo"}, "Error: Unsupported stemmer 'foo'<br>\n" + kUsage},
      {{"-s", "Snow<b>&\""},
       "Error: Unsupported stemmer 'snow&lt;b&gt;&amp;&quot;'<br>\n" + kUsage},
      {{"-m", "xyz"}, "Error: Unsupported matcher 'xyz'<br>\n" + kUsage},
      {{"-m", "ANYTHING", "-q", "x"},
       "Error: Unsupported matcher 'anything'<br>\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const tRun result = run(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 255);
  }
  // A rejected command line must end before any store, so no collection file may have appeared
  // after all these runs.
  EXPECT_FALSE(exists(kCol));
}

// The names an option line of the usage text offers: "porter/paice" of
// "   -s porter/paice : ...".
std::string offered(const std::string& usage, const std::string& option) {
  // The three leading blanks pick out the option's own line: in the examples, "-s none" has only
  // one blank before it. For -m the key is 6 characters long, and what follows up to the next
  // blank is "all/any".
  const std::string line = "   " + option + " ";
  const std::size_t at = usage.find(line);
  if (at == std::string::npos) return "";
  const std::size_t from = at + line.size();
  return usage.substr(from, usage.find(' ', from) - from);
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // The cast to unsigned char is needed because toupper is undefined for a negative char other
    // than EOF.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

// The usage text is literal; the stemmers and matchers a run accepts come
// from their tables. A row added to either must be named in the text, and
// every name the text offers must be a row the run accepts.
TEST_F(CliTest, UsageNamesEveryStemmerAndMatcherARunAccepts) {
  // Each name gets a slash behind it because "none" is no row of the table and is appended by the
  // comparison below. The matchers have no such extra choice, so their slashes go between names
  // only. Order counts as well: the text must list the names as the tables do.
  std::string stemmerNames;
  for (const tStemmer& stemmer : stemmers()) {
    stemmerNames += std::string(stemmer.name) + "/";
  }
  std::string matcherNames;
  for (const tMatcherChoice& matcher : matchers()) {
    if (!matcherNames.empty()) matcherNames += "/";
    matcherNames += matcher.name;
  }
  // No stop-word file exists yet, so this also relies on a run without arguments printing its
  // usage before it would miss that file.
  const tRun usage = run({});
  EXPECT_EQ(offered(usage.out, "-s"), stemmerNames + "none");
  EXPECT_EQ(offered(usage.out, "-m"), matcherNames);

  writeStopWords();
  write("a.txt", "Matching texts");
  std::vector<std::string_view> stemmerChoices = {"none"};
  for (const tStemmer& stemmer : stemmers()) {
    stemmerChoices.push_back(stemmer.name);
  }
  // Every stemmer is paired with every matcher, in upper case, so each name is also shown to be
  // accepted whatever its case.
  for (const std::string_view stemmer : stemmerChoices) {
    for (const tMatcherChoice& matcher : matchers()) {
      const std::vector<std::string> args = {
          "-s", upperCase(stemmer), "-m",   upperCase(matcher.name),
          "-q", "matching texts",   "a.txt"};
      SCOPED_TRACE(::testing::PrintToString(args));
      const tRun result = run(args);
      // The document and the query hold the same two words and pass through the same stemmer, so
      // one document matches under both "all" and "any", whatever stems come out.
      EXPECT_THAT(result.out, HasSubstr("Done [1 document(s) matched]"));
      EXPECT_EQ(result.status, 0);
    }
  }
}

TEST_F(CliTest, MissingStopWordFileStopsTheRunFirst) {
  // Compared byte for byte, the spelling and the number after the colon included, so a change to
  // the program's message needs the same change here.
  const std::string kCaught =
      "Caugh trawlException: Tokenizers/StopWordTokenizer:11 Failed opening "
      "stopword file stopwords.txt<br>\n";
  write("a.txt", "text");
  // The second command line also names an unsupported stemmer. Expecting the stop-word message for
  // it fixes the order: the stop words are opened before the stemmer is looked up.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"a.txt"}, {"-s", "foo", "-q", "x", "a.txt"}, {"-q", "x"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const tRun result = run(args);
    EXPECT_EQ(result.out, kCaught);
    EXPECT_EQ(result.status, 255);
  }
  // A directory in its place is no stop-word file either.
  std::filesystem::create_directory(path("stopwords.txt"));
  // Opening a directory for reading succeeds on Linux and only reading from it fails, so a check
  // that the open worked would not be enough to get this message.
  EXPECT_EQ(run({"a.txt"}).out, kCaught);
  EXPECT_FALSE(exists(kCol));
  // Without stop words none is needed.
  EXPECT_EQ(run({"-n", "-s", "none", "a.txt"}).status, 0);
}

TEST_F(CliTest, WorkedExampleIndexesStoresAndLoads) {
  writeStopWords();
  write("a.txt", "IR and LF: the IR course.\n");
  write("b.txt", "LF, LF, lf!");
  const tRun first = run({"a.txt", "b.txt"});
  // With "and" and "the" dropped, a.txt leaves ir, lf, ir, cours, which is 4 tokens; b.txt leaves
  // lf three times. The counts are of tokens, not of distinct terms.
  EXPECT_EQ(first.out, kLoadFailed + indexed("a.txt", 4) + indexed("b.txt", 3) +
                           kStored + kNotQuering);
  EXPECT_EQ(first.status, 0);
  // Terms are in sorted order, each followed by its number of documents and then pairs of docID
  // and count. "lf 2 0 1 1 3 " reads as two documents: document 0 has it once, document 1 three
  // times.
  EXPECT_EQ(read(kCol),
            collection({"a.txt", "b.txt"},
                       {"cours 1 0 1 ", "ir 1 0 2 ", "lf 2 0 1 1 3 "}));
  EXPECT_EQ(first.err, "");

  const tRun second = run({});
  EXPECT_EQ(second.out, kUsage);  // No arguments at all is a usage error.
  // An empty query still counts as an argument, so the run gets past the usage check, loads, and
  // stops short of querying. Other tests use this as a run that only loads.
  const tRun again = run({"-q", ""});
  EXPECT_EQ(again.out, loaded(2) + kNotQuering);
  EXPECT_EQ(again.status, 0);
}

TEST_F(CliTest, OptionValuesAndConfigurations) {
  writeStopWords();
  write("a.txt", "The Cats");
  // Upper-case values select the same stemmer and file; the file name
  // before the options is still a file to index.
  const tRun porter = run({"a.txt", "-s", "Porter", "-m", "ALL"});
  EXPECT_EQ(porter.out,
            kLoadFailed + indexed("a.txt", 1) + kStored + kNotQuering);
  // "the" is a stop word here and "Cats" is stemmed to "cat", hence one token. With -s none -n
  // below, the same text gives two, both unstemmed.
  EXPECT_EQ(read(kCol), collection({"a.txt"}, {"cat 1 0 1 "}));

  const std::string none = "collection_none_nostopwords.col";
  const tRun plain = run({"-s", "NONE", "-n", "a.txt"});
  EXPECT_EQ(plain.out, "Loading old collection " + none +
                           " ... Failed (either no old collection or corrupt "
                           "collection)<br>\n" +
                           indexed("a.txt", 2) + kStored + kNotQuering);
  EXPECT_EQ(read(none), collection({"a.txt"}, {"cats 1 0 1 ", "the 1 0 1 "}));

  // -h takes the next argument, even one that looks like an option.
  write("x", "word");
  const tRun prefix = run({"-h", "-q", "x"});
  // Had -q been taken as an option, x would have been the query and there would be no Indexing
  // line for it.
  EXPECT_EQ(prefix.out, loaded(1) + indexed("x", 1) + kStored + kNotQuering);
  // The last of repeated options wins.
  const tRun repeated = run({"-s", "foo", "-s", "none", "-n", "-q", ""});
  // The unsupported "foo" draws no error because a later -s replaces it: values are checked only
  // once the whole command line has been read.
  EXPECT_EQ(repeated.out, loaded(1, none) + kNotQuering);
}

TEST_F(CliTest, FileArguments) {
  writeStopWords();
  write("a.txt", "alpha beta");
  write("empty.txt", "");
  std::filesystem::create_directory(path("dir"));
  // Opening a FIFO to read blocks until a writer comes, and none does here, so the run must find
  // out the file's type without such an open or this test would hang.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ::symlink("a.txt", path("link.txt").c_str());
  const tRun result =
      run({"a.txt", "missing.txt", "./a.txt", "a.txt", "empty.txt", "dir",
           "fifo", "/dev/null", "link.txt", "new\nline", " lead", "\tlead",
           "mid dle", "<b>&\"x\".txt"});
  // A file that cannot be indexed costs only its own line: the run goes on with the next and ends
  // in status 0. A newline in a name is refused, as the collection holds one URI per line, while a
  // blank inside a name is allowed, so "mid dle" fails merely for being absent.
  EXPECT_EQ(result.out,
            kLoadFailed + indexed("a.txt", 2) +
                "Indexing missing.txt ... Failed, file not found<br>\n" +
                indexed("./a.txt", 2) + indexed("a.txt", 2) +
                indexed("empty.txt", 0) +
                "Indexing dir ... Failed, is a directory<br>\n"
                "Indexing fifo ... Failed, not a regular file<br>\n"
                "Indexing /dev/null ... Failed, not a regular file<br>\n" +
                indexed("link.txt", 2) +
                "Indexing new\nline ... Failed, unsupported file name<br>\n"
                "Indexing  lead ... Failed, unsupported file name<br>\n"
                "Indexing \tlead ... Failed, unsupported file name<br>\n"
                "Indexing mid dle ... Failed, file not found<br>\n"
                "Indexing &lt;b&gt;&amp;&quot;x&quot;.txt ... Failed, file not "
                "found<br>\n" +
                kStored + kNotQuering);
  EXPECT_EQ(result.status, 0);
  // A document is known by its name as given, so a.txt, ./a.txt and link.txt are three documents
  // though they hold the same bytes. The second a.txt reuses docID 0. empty.txt takes docID 2
  // without any terms, which is why the lists go 0, 1, 3.
  EXPECT_EQ(read(kCol),
            collection({"a.txt", "./a.txt", "empty.txt", "link.txt"},
                       {"alpha 3 0 1 1 1 3 1 ", "beta 3 0 1 1 1 3 1 "}));
}

TEST_F(CliTest, NothingIndexedLeavesTheCollectionAlone) {
  writeStopWords();
  write("a.txt", "alpha");
  ASSERT_EQ(run({"a.txt"}).status, 0);
  const std::string before = read(kCol);
  const tRun result = run({"missing.txt", "-q", "alpha"});
  // The Indexing line runs straight into the Quering line, with no Storing line between them: a
  // run that indexed nothing does not store.
  EXPECT_THAT(result.out,
              HasSubstr(loaded(1) +
                        "Indexing missing.txt ... Failed, file not found<br>\n"
                        "Quering 'alpha' ... "));
  EXPECT_EQ(read(kCol), before);
}

TEST_F(CliTest, QueryOnAnEmptyCollection) {
  writeStopWords();
  const tRun result = run({"-q", "IR", "missing.txt"});
  // The query stands first on the command line, yet the file is tried before it. With nothing
  // loaded and nothing indexed, a query is an error, so the status is 255 where a missing file
  // alone would leave it 0.
  EXPECT_EQ(result.out,
            kLoadFailed +
                "Indexing missing.txt ... Failed, file not found<br>\n"
                "Can't query an empty collection<br>\n");
  EXPECT_EQ(result.status, 255);
  EXPECT_FALSE(exists(kCol));
}

TEST_F(CliTest, ReindexingReplacesCountsAndKeepsTheIdentifier) {
  writeStopWords();
  write("a.txt", "old shared");
  write("b.txt", "shared");
  ASSERT_EQ(run({"a.txt", "b.txt"}).status, 0);
  write("a.txt", "new new");
  const tRun result = run({"a.txt"});
  EXPECT_EQ(result.out,
            loaded(2) + indexed("a.txt", 2) + kStored + kNotQuering);
  // a.txt stays docID 0 and only its counts change: "new" gets 2, and "share", the stem of
  // "shared", is left with document 1 alone. A term that loses its last document keeps its line,
  // with a count of 0.
  EXPECT_EQ(read(kCol), collection({"a.txt", "b.txt"},
                                   {"new 1 0 2 ", "old 0 ", "share 1 1 1 "}));
}

TEST_F(CliTest, CorruptCollectionIsReplacedAndKeptAside) {
  writeStopWords();
  // The first 80 characters end 6 characters into the third comment line: 74 go to the two sizes,
  // the URI and the comments before them. The file thus promises one term but has neither its line
  // nor the end marker.
  const std::string corrupt = collection({"x.txt"}, {"x 1 0 1 "}).substr(0, 80);
  write(kCol, corrupt);
  ::chmod(path(kCol).c_str(), 0640);
  write("a.txt", "alpha");
  const tRun result = run({"a.txt"});
  EXPECT_EQ(result.out,
            kLoadFailed + indexed("a.txt", 1) + kStored + kNotQuering);
  // Nothing is salvaged from the corrupt file: x.txt is gone and a.txt starts again at docID 0.
  // Its permissions, however, pass to the new file, as checked below.
  EXPECT_EQ(read(kCol), collection({"a.txt"}, {"alpha 1 0 1 "}));
  EXPECT_EQ(read(kCol + ".corrupt"), corrupt);
  EXPECT_EQ(mode(kCol), 0640u);
  EXPECT_THAT(temporaries(), IsEmpty());
}

TEST_F(CliTest, StoreKeepsPermissionsAndRemovesStaleTemporaries) {
  writeStopWords();
  write("a.txt", "alpha");
  ::umask(022);
  // The umask set above belongs to the test process and is inherited by the run through fork, so
  // the mode of a newly made collection can be foretold.
  ASSERT_EQ(run({"a.txt"}).status, 0);
  EXPECT_EQ(mode(kCol), 0644u);  // 0664 less the umask.
  ::chmod(path(kCol).c_str(), 0600);
  // Left by killed runs, of this version and of earlier ones.
  for (const std::string stale :
       {".tmp", ".tmp.k1LLed", ".img.tmp", ".img.tmp.Xy12Z9"}) {
    write(kCol + stale, "left by a killed run");
  }
  // This store replaces an existing file, so it must carry over the mode 0600 set above instead of
  // applying the default again. It also clears the leftovers, but the lock file stays behind after
  // the run.
  ASSERT_EQ(run({"a.txt"}).status, 0);
  EXPECT_EQ(mode(kCol), 0600u);
  EXPECT_THAT(temporaries(), IsEmpty());
  EXPECT_TRUE(exists(kCol + ".lock"));
}

// What another user may leave at the names earlier versions gave every
// temporary, in a directory anyone may write, neither stops a store nor is
// removed.
TEST_F(CliTest, DirectoriesAtTheOldTemporaryNamesStopNoStore) {
  writeStopWords();
  write("a.txt", "alpha");
  write("b.txt", "beta");
  ASSERT_EQ(run({"a.txt"}).status, 0);
  // Only root can give files to another user. Otherwise the directories stay the test's own, and
  // the test still checks that they are in nobody's way.
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) ::chmod(dir.c_str(), 01777);
  for (const std::string& taken : {kCol + ".tmp", kCol + ".img.tmp"}) {
    // The inner directory keeps the outer one from being empty, so a plain rmdir of it would fail,
    // too.
    std::filesystem::create_directories(path(taken + "/inner"));
    if (asRoot) {
      ASSERT_EQ(::chown(path(taken).c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(path(taken + "/inner").c_str(), 65534, 65534), 0);
    }
  }
  const tRun result = run({"b.txt", "-q", "beta"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr(loaded(1) + indexed("b.txt", 1) + kStored +
                                    "Quering 'beta' ... Done [1 document"));
  EXPECT_EQ(read(kCol),
            collection({"a.txt", "b.txt"}, {"alpha 1 0 1 ", "beta 1 1 1 "}));
  EXPECT_TRUE(exists(kCol + ".img"));
  EXPECT_TRUE(std::filesystem::is_directory(path(kCol + ".tmp/inner")));
  EXPECT_TRUE(std::filesystem::is_directory(path(kCol + ".img.tmp/inner")));
  // Exactly the two planted directories remain, so the store's own temporaries have other names
  // and are gone by now.
  EXPECT_THAT(temporaries(),
              UnorderedElementsAre(kCol + ".tmp", kCol + ".img.tmp"));
}

TEST_F(CliTest, FailedStoreKeepsTheOldFileAndFails) {
  writeStopWords();
  write("a.txt", "alpha");
  // The long word makes the new collection far larger than the 4096 bytes allowed further down. It
  // counts as one token, which with "more words here" makes 4.
  write("b.txt", std::string(200000, 'b') + " more words here");
  ASSERT_EQ(run({"a.txt"}).status, 0);
  const std::string before = read(kCol);
  const std::string image = read(kCol + ".img");

  // The new text file's temporary cannot be made, written, synced or
  // renamed over the old one; the query is answered all the same.
  const std::string temporary = kCol + ".tmp.*";
  // Each entry fails the first matching call. The pattern needs ".tmp." straight after the
  // collection's name, so it matches the text file's temporary and not the image's, whose name has
  // ".img" in between.
  const std::vector<tFailure> kFailures = {
      {"mkostemp", 1, temporary, "ENOSPC"},
      {"write", 1, temporary, "ENOSPC"},
      {"fsync", 1, temporary, "EIO"},
      {"rename", 1, temporary, "EIO"},
  };
  for (const tFailure& failure : kFailures) {
    SCOPED_TRACE(failure.call);
    const tRun failed = runFailing({"b.txt", "-q", "alpha"}, failure);
    // The log shows that the call was really made to fail. Without this, a pattern that no longer
    // matched anything would be hard to tell from a fault in the store.
    EXPECT_THAT(failed.failed, HasSubstr(failure.call + " 1 "));
    EXPECT_THAT(failed.out,
                HasSubstr(loaded(1) + indexed("b.txt", 4) + kStoreFailed +
                          "Quering 'alpha' ... Done [1 document(s) "
                          "matched]<br>\n"));
    // The query above was answered from memory, but the failed store still decides the status. The
    // old text file and its image must both be unchanged, so that they go on agreeing with each
    // other.
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(read(kCol), before);
    EXPECT_EQ(read(kCol + ".img"), image);
    EXPECT_THAT(temporaries(), IsEmpty());
  }

  // A file-size limit smaller than the new collection.
  tRun result = run({"b.txt"}, 4096);
  EXPECT_EQ(result.out,
            loaded(1) + indexed("b.txt", 4) + kStoreFailed + kNotQuering);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends a process by default. run() would then
  // report -1, so 255 means the run lived to report the failed store.
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(read(kCol), before);
  EXPECT_THAT(temporaries(), IsEmpty());
}

// Regression: without the lock two runs could share the temporary file, and
// one rename the other's half-written one over the collection. Regression
// too: a lock that was a dangling link made a file where it pointed.
TEST_F(CliTest, NoStoreWithoutTheLock) {
  writeStopWords();
  write("a.txt", "alpha");
  write("b.txt", "beta");
  ASSERT_EQ(run({"a.txt"}).status, 0);
  const std::string before = read(kCol);
  // The first target lies in a directory that does not exist, so no lock could be made there. The
  // second could be made, in the working directory, if the link were followed.
  for (const std::string& target :
       {std::string("/nonexistent/lock"), path("planted")}) {
    SCOPED_TRACE(target);
    ::unlink(path(kCol + ".lock").c_str());
    ASSERT_EQ(::symlink(target.c_str(), path(kCol + ".lock").c_str()), 0);
    const tRun result = run({"b.txt"});
    EXPECT_EQ(result.out,
              loaded(1) + indexed("b.txt", 1) + kStoreFailed + kNotQuering);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read(kCol), before);
    // The lock's link must be refused, not followed: an open that creates missing files would have
    // made "planted".
    EXPECT_FALSE(exists("planted"));
  }
}

// Regression: a second collection set aside replaced the first.
TEST_F(CliTest, EveryCorruptCollectionIsKept) {
  writeStopWords();
  write("a.txt", "alpha");
  // The last of these has a proper end marker but no sizes before it, so the marker alone does not
  // make a collection.
  const std::string corrupt[] = {"not a collection\n", "nor this\n", "-EOF-\n"};
  for (const std::string& text : corrupt) {
    // Each round overwrites the sound collection that the round before stored, so every run meets
    // exactly one corrupt file.
    write(kCol, text);
    const tRun result = run({"a.txt"});
    EXPECT_EQ(result.out,
              kLoadFailed + indexed("a.txt", 1) + kStored + kNotQuering);
    EXPECT_EQ(result.status, 0);
  }
  // The first file set aside gets the bare suffix and later ones are numbered from 2, so the order
  // in which they were found can be read from the names.
  EXPECT_EQ(read(kCol + ".corrupt"), corrupt[0]);
  EXPECT_EQ(read(kCol + ".corrupt.2"), corrupt[1]);
  EXPECT_EQ(read(kCol + ".corrupt.3"), corrupt[2]);
  EXPECT_FALSE(exists(kCol + ".corrupt.4"));
  // A sound collection is replaced, and nothing more set aside.
  ASSERT_EQ(run({"a.txt"}).status, 0);
  EXPECT_FALSE(exists(kCol + ".corrupt.4"));
}

// Regression: a read error was taken for the end of the document, which was
// stored cut short.
TEST_F(CliTest, AReadErrorLeavesTheDocumentAsItWas) {
  writeStopWords();
  write("b.txt", "beta");
  // /proc/self/mem is a regular file whose first read fails with EIO.
  const std::string known = collection({"/proc/self/mem", "a.txt"},
                                       {"alpha 1 1 1 ", "memori 1 0 3 "});
  write(kCol, known);
  const std::string failedRead =
      "Indexing /proc/self/mem ... Failed, read error<br>\n";
  tRun result = run({"/proc/self/mem"});
  // The failed document does not count as indexed, so nothing is stored, and the status stays 0 as
  // for a missing file.
  EXPECT_EQ(result.out, loaded(2) + failedRead + kNotQuering);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read(kCol), known);

  result = run({"/proc/self/mem", "b.txt", "-q", "memory"});
  EXPECT_THAT(result.out, HasSubstr(loaded(2) + failedRead +
                                    indexed("b.txt", 1) + kStored));
  // The query "memory" is stemmed to "memori", which only the known entry holds. Finding the
  // document shows that its old counts are still in use in a run that does store.
  EXPECT_THAT(result.out, HasSubstr("/proc/self/mem</a>"));
  EXPECT_EQ(read(kCol),
            collection({"/proc/self/mem", "a.txt", "b.txt"},
                       {"alpha 1 1 1 ", "beta 1 2 1 ", "memori 1 0 3 "}));

  // A new URI takes no identifier.
  std::filesystem::remove(path(kCol));
  // With the text collection removed, the load fails and numbering starts over. Had the unreadable
  // file taken an identifier, b.txt would be document 1 instead of 0.
  result = run({"/proc/self/mem", "b.txt"});
  EXPECT_EQ(result.out, kLoadFailed + failedRead + indexed("b.txt", 1) +
                            kStored + kNotQuering);
  EXPECT_EQ(read(kCol), collection({"b.txt"}, {"beta 1 0 1 "}));
}

// Regression: output that could not be written still ended in status 0, and
// with standard output closed the lock file took its descriptor.
TEST_F(CliTest, OutputThatCannotBeWrittenFailsTheRun) {
  writeStopWords();
  write("a.txt", "alpha");
  const struct {
    tOutput output;
    std::string reason;
  } cases[] = {{tOutput::kFull, "No space left on device"},
               {tOutput::kClosed, "Bad file descriptor"},
               {tOutput::kClosedPipe, "Broken pipe"}};
  for (const auto& [output, reason] : cases) {
    SCOPED_TRACE(reason);
    // Each case starts without a collection or a lock, so both files found afterwards were made by
    // a run with that kind of output.
    std::filesystem::remove(path(kCol));
    std::filesystem::remove(path(kCol + ".lock"));
    // The run does all its work, the store included.
    tRun result = run({"a.txt", "-q", "alpha"}, 0, 0, output);
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default, and
    // run() would then give -1. Expecting 255 requires the run to survive it and report the error
    // itself.
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err,
              "Trawl: write error on standard output: " + reason + "\n");
    EXPECT_EQ(read(kCol), collection({"a.txt"}, {"alpha 1 0 1 "}));
    // A newly opened file takes the lowest free descriptor, which is 1 when standard output is
    // closed. Progress lines would then land in whatever file got it, so an empty lock file shows
    // that it did not.
    EXPECT_EQ(read(kCol + ".lock"), "");
    // A run that only queries has nothing to store, and must report the lost output all the same.
    result = run({"-q", "alpha"}, 0, 0, output);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err,
              "Trawl: write error on standard output: " + reason + "\n");
  }
}

// Regression: a collection kept elsewhere behind a link became a file here
// at the first store, and the one it pointed at went stale.
TEST_F(CliTest, ACollectionBehindALinkIsStoredWhereItPoints) {
  writeStopWords();
  write("a.txt", "alpha");
  write("b.txt", "beta");
  std::filesystem::create_directory(path("elsewhere"));
  // Dangling at first: the store makes the file it names.
  ASSERT_EQ(::symlink("elsewhere/c.col", path(kCol).c_str()), 0);
  // The load fails as the link leads nowhere yet, but the directory exists, so the store can make
  // the file there.
  tRun result = run({"a.txt"});
  EXPECT_EQ(result.out,
            kLoadFailed + indexed("a.txt", 1) + kStored + kNotQuering);
  result = run({"b.txt", "-q", "beta"});
  EXPECT_THAT(result.out, HasSubstr(loaded(1) + indexed("b.txt", 1) + kStored +
                                    "Quering 'beta' ... Done [1 document"));
  EXPECT_EQ(result.status, 0);
  struct stat info;
  // lstat looks at the link itself, where stat would follow it. A store that renamed its new file
  // onto kCol would have replaced the link by a regular file.
  ASSERT_EQ(::lstat(path(kCol).c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read("elsewhere/c.col"),
            collection({"a.txt", "b.txt"}, {"alpha 1 0 1 ", "beta 1 1 1 "}));
  EXPECT_TRUE(exists("elsewhere/c.col.img"));
  EXPECT_TRUE(exists("elsewhere/c.col.lock"));
  // The image, the lock and the rest belong beside the real file, so that runs reaching it by
  // different links would share them.
  for (const char* beside : {".img", ".lock", ".tmp", ".corrupt"}) {
    EXPECT_FALSE(exists(kCol + beside)) << beside;
  }
  EXPECT_THAT(temporaries(), IsEmpty());
  // A query-only run reads it through the link too.
  result = run({"-q", "alpha"});
  EXPECT_THAT(result.out, HasSubstr(loaded(2)));
  EXPECT_THAT(result.out, HasSubstr("<a href=\"a.txt\">"));
}

TEST_F(CliTest, CollectionPathThatIsADirectory) {
  writeStopWords();
  write("a.txt", "alpha");
  std::filesystem::create_directory(path(kCol));
  const tRun result = run({"a.txt"});
  // The directory counts as no collection, so the run indexes as usual and fails only at the
  // store. It stays where it was and is not set aside as a corrupt file would be.
  EXPECT_EQ(result.out,
            kLoadFailed + indexed("a.txt", 1) + kStoreFailed + kNotQuering);
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(std::filesystem::is_directory(path(kCol)));
}

TEST_F(CliTest, ExhaustedMemoryEndsTheRunInOrder) {
#ifdef TRAWL_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  writeStopWords();
  write("a.txt", "alpha");
  ASSERT_EQ(run({"a.txt"}).status, 0);
  const std::string before = read(kCol);
  write("huge.txt", std::string(96 << 20, 'x'));  // One token of 96 MB.
  // The limit of 64 MB covers the whole address space of the run, so the 96 MB token cannot fit
  // however it is gathered.
  const tRun result = run({"huge.txt", "-q", "alpha"}, 0, 64 << 20);
  // The Indexing line is left unfinished, and neither a store nor the query follows it. The
  // collection from the first run must therefore be intact.
  EXPECT_EQ(result.out, loaded(1) +
                            "Indexing huge.txt ... Caught "
                            "non-TrawlException, bailing out<br>\n");
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(read(kCol), before);
}

TEST_F(CliTest, HandWrittenCollectionsLoad) {
  writeStopWords();
  const struct {
    const char* name;
    std::string text;
    int docs;  // -1: the load fails.
  } cases[] = {
      {"CR LF", "2\r\na.txt\r\nb.txt\r\n1\r\nx 2 0 1 1 4 \r\n-EOF-\r\n", 2},
      {"no comments, trailing text", "1\na\n0\n-EOF- anything", 1},
      {"extra comments", "# c\n#\n1\n a b \n# c\n 1\n#c\n x 1 0 1\n# c\n-EOF-",
       1},
      {"URI starting with #", "1\n#a\n0\n-EOF-\n", 1},
      {"no end marker", "1\na\n0\n", -1},
      {"wrong marker", "1\na\n0\n-EOF\n", -1},
      {"docID not below N", "1\na\n1\nx 1 1 1\n-EOF-\n", -1},
      {"termCount of 0", "1\na\n1\nx 1 0 0\n-EOF-\n", -1},
      {"term starting with #", "1\na\n1\n#x 0\n-EOF-\n", -1},
      {"count too large", "4294967296\na\n0\n-EOF-\n", -1},
      {"huge count, small file", "4294967295\na\n0\n-EOF-\n", -1},
      {"URI cut off by the end", "1\na", -1},
      {"empty", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(kCol, c.text);
    // An empty query makes the run load and nothing else, so the outcome depends on the text alone
    // and no store rewrites it.
    const tRun result = run({"-q", ""});
    EXPECT_EQ(result.out,
              (c.docs < 0 ? kLoadFailed : loaded(c.docs)) + kNotQuering);
  }
}

}  // namespace
