// Index-then-query runs: the count, the term list and the result table.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "Matchers/Matchers.h"
#include "cli/CliExpected.h"
#include "cli/CliRunner.h"

namespace {

using ::testing::HasSubstr;

// The header row opens with "<tr><u>", not "<tr><td>", so a search for "<tr><td>" finds result
// rows only; CountsBeyondTheHundredListed counts its rows that way.
const std::string kHeader =
    "#terms<br>\n<table><tr><u><td>matched</td><td>Matched document "
    "URI</td><td>rerankScore</td></u></tr>\n";
const std::string kEnd = "</table>\n";

// Nothing is escaped here: a caller whose name holds markup passes uri already HTML-escaped and
// href already percent-encoded. An empty href means the link is the name itself, as in a run
// without -h.
std::string row(int matched, const std::string& uri, const std::string& score,
                const std::string& href = "") {
  return "<tr><td>" + std::to_string(matched) + "</td><td><a href=\"" +
         (href.empty() ? uri : href) + "\">" + uri + "</a></td><td>" + score +
         "</td></tr>\n";
}

// The lines from "Quering" to the end of the report.
std::string answer(const std::string& query, int count,
                   const std::string& terms, const std::string& rows) {
  // The count is given apart from the rows because the two may differ: 150 matches list only 100
  // rows. The query has to come escaped as the report prints it, and terms with its brackets and
  // spacing, as in "[ a , b]".
  return "Quering '" + query + "' ... Done [" + std::to_string(count) +
         " document(s) matched]<br>\nTokenized query: " + terms +
         "<br>\n<br>\n" + kHeader + rows + kEnd;
}

// Cuts off what the run prints before its answer, such as the loading line. Output without an
// answer comes back whole, so a failed comparison shows what the run said instead.
std::string tail(const std::string& out) {
  const auto at = out.find("Quering '");
  return at == std::string::npos ? out : out.substr(at);
}

// Indexing and querying have to pass the same -s none -n, since these options choose the
// collection file; with others the query would look in another collection.
class QueryCliTest : public CliTest {
 protected:
  // Indexes the documents under -s none -n, named d0.txt, d1.txt, ...
  void indexPlain(const std::vector<std::string>& texts) {
    std::vector<std::string> args = {"-s", "none", "-n"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string name = "d" + std::to_string(i) + ".txt";
      write(name, texts[i]);
      args.push_back(name);
    }
    // A failed ASSERT leaves this helper only, not the test that called it, so the test goes on
    // and its own checks fail as well.
    ASSERT_EQ(run(args).status, 0);
  }
  tRun queryPlain(const std::string& query, const std::string& matcher = "any",
                  const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-s",    "none", "-n", "-m",
                                     matcher, "-q",   query};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
};

TEST_F(QueryCliTest, WorkedExampleSecondRun) {
  writeStopWords();
  write("a.txt", "IR and LF, the IR.");
  write("b.txt", "LF only.");
  ASSERT_EQ(run({"a.txt", "b.txt"}).status, 0);
  // No document is named in this run, so its answer can come only from the collection the first
  // run stored.
  const tRun result = run({"-q", "IR LF"});
  // IR weighs ln 2 (1 + ln 2) in a.txt, LF nothing: it is in both.
  EXPECT_EQ(result.out,
            "Loading old collection collection_porter_stopwords.col ... Done "
            "[2 document(s) indexed]<br>\n" +
                answer("IR LF", 2, "[ ir , lf]",
                       row(2, "a.txt", "1") + row(1, "b.txt", "0")));
  EXPECT_EQ(result.status, 0);
}

// With two documents, B is in both and weighs ln(2/2) = 0, so each document's norm comes from its
// other term alone: a for document 0, ln 2 for document 1. The query repeats A, which gives it the
// weight a there too and makes document 0 count 2 matched terms, one for each occurrence in the
// query.
TEST_F(QueryCliTest, ScoresFollowTheWeights) {
  // Document 0 holds A twice and B once, document 1 B and D.
  indexPlain({"A A B", "B D"});
  const double l2 = std::log(2.0);
  const double a = l2 * (1 + l2);
  const double queryNorm = std::sqrt(a * a + l2 * l2);
  EXPECT_EQ(tail(queryPlain("A A D").out),
            answer("A A D", 2, "[ a , a , d]",
                   row(2, "d0.txt", g(a * a / (queryNorm * a))) +
                       row(1, "d1.txt", g(l2 * l2 / (queryNorm * l2)))));
  // A fixed number beside the formula: a is about 1.1736 and the query norm about 1.3630. It also
  // pins the six digits to which g prints.
  EXPECT_EQ(g(a * a / (queryNorm * a)), "0.861037");
}

// The ten E's lengthen document 0's vector, so it matches both terms and yet has the lower cosine.
// Sorting by cosine alone would put d1.txt first.
TEST_F(QueryCliTest, MatchedTermsRankBeforeTheCosine) {
  indexPlain({"A B E E E E E E E E E E", "A", "F"});
  const tRun result = queryPlain("A B");
  const double l3 = std::log(3.0), l15 = std::log(1.5);
  const double e = l3 * (1 + std::log(10.0));
  const double q = std::sqrt(l15 * l15 + l3 * l3);
  const double d0 = std::sqrt(l15 * l15 + l3 * l3 + e * e);
  const std::string first = g((l15 * l15 + l3 * l3) / (q * d0));
  const std::string second = g(l15 * l15 / (q * l15));
  EXPECT_EQ(tail(result.out),
            answer("A B", 2, "[ a , b]",
                   row(2, "d0.txt", first) + row(1, "d1.txt", second)));
  // These two checks guard the premise of the test: about 0.307 for the document listed first and
  // 0.346 for the second. Were the cosines the other way round, the expected order would prove
  // nothing about matched terms.
  EXPECT_EQ(first.substr(0, 5), "0.307");
  EXPECT_EQ(second.substr(0, 5), "0.346");
}

TEST_F(QueryCliTest, CountsBeyondTheHundredListed) {
  std::vector<std::string> texts(150, "common");
  // Every third document, 0 to 147, gets the second term: 50 of the 150.
  for (int i = 0; i < 150; i += 3) texts[i] += " rare";
  // The 151st document lacks "common", so the term weighs ln(151/150) and not zero.
  texts.push_back("other");
  indexPlain(texts);
  // With a single query term, each matcher has to find the same 150 documents and list 100 of
  // them.
  for (const tMatcherChoice& matcher : matchers()) {
    SCOPED_TRACE(matcher.name);
    const tRun result = queryPlain("common", std::string(matcher.name));
    EXPECT_THAT(result.out, HasSubstr("Done [150 document(s) matched]"));
    std::size_t rows = 0;
    for (std::size_t at = 0;
         (at = result.out.find("<tr><td>", at)) != std::string::npos; ++at) {
      ++rows;
    }
    EXPECT_EQ(rows, 100u);
  }
  // Under all, the lowest identifiers are admitted, best first, ties by id.
  const tRun both = queryPlain("rare common", "all");
  // Each admitted document holds both terms once, as the query does, so the cosines are all 1 and
  // only the identifier orders them. Joining the header to the rows below pins d0.txt and d3.txt
  // to the top of the table.
  EXPECT_THAT(both.out, HasSubstr("Done [50 document(s) matched]"));
  EXPECT_THAT(both.out, HasSubstr(kHeader + row(2, "d0.txt", g(1)) +
                                  row(2, "d3.txt", g(1))));
}

TEST_F(QueryCliTest, QueriesThatMatchNothing) {
  writeStopWords("the\nof\n");
  write("a.txt", "alpha beta");
  write("b.txt", "beta gamma");
  // Two collections are stored, one with the stop words kept and one with them dropped, because
  // the cases below query both.
  ASSERT_EQ(run({"-n", "-s", "none", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(run({"-s", "none", "a.txt", "b.txt"}).status, 0);
  // The last case is the counterpart of the first: the same query under any finds a.txt. Its score
  // is 1 because "absent", which no document holds, adds nothing to the query's norm, and "beta",
  // in both documents, weighs nothing. A query left without terms, by stop words or by
  // punctuation, prints "[ ]" and still exits with 0.
  const struct {
    std::vector<std::string> args;
    std::string query, count, terms, rows;
  } cases[] = {
      {{"-n", "-s", "none", "-m", "all"},
       "alpha absent",
       "0",
       "[ alpha , absent]",
       ""},
      {{"-n", "-s", "none"}, "absent", "0", "[ absent]", ""},
      {{"-s", "none"}, "The OF the", "0", "[ ]", ""},
      {{"-n", "-s", "none"}, "--- ...", "0", "[ ]", ""},
      {{"-n", "-s", "none", "-m", "any"},
       "alpha absent",
       "1",
       "[ alpha , absent]",
       row(1, "a.txt", "1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> args = c.args;
    args.push_back("-q");
    args.push_back(c.query);
    const tRun result = run(args);
    EXPECT_EQ(tail(result.out),
              answer(c.query, std::stoi(c.count), c.terms, c.rows));
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(QueryCliTest, RepeatedTermsAndTies) {
  // Four equal documents tie; they come out in the order they were indexed.
  // Each holds IR and x alike, so the query IR IR lies at 45 degrees.
  indexPlain({"IR x", "IR x", "other", "IR x", "IR x"});
  // The document "other" matters: ir and x are in four of five documents and weigh ln(5/4) each,
  // which gives 1/sqrt(2) = 0.707107. Without it both would weigh zero. Each row counts 2 matched
  // terms because the query names the term twice, in either case of letters.
  const tRun result = queryPlain("IR ir");
  EXPECT_EQ(
      tail(result.out),
      answer("IR ir", 4, "[ ir , ir]",
             row(2, "d0.txt", "0.707107") + row(2, "d1.txt", "0.707107") +
                 row(2, "d3.txt", "0.707107") + row(2, "d4.txt", "0.707107")));
}

// The only document holds every term there is, so each weight is ln(1/1) = 0 and both norms are
// zero. The score has to be printed as 0, not as the result of 0/0.
TEST_F(QueryCliTest, SingleDocumentScoresZero) {
  indexPlain({"alone here"});
  EXPECT_EQ(tail(queryPlain("alone").out),
            answer("alone", 1, "[ alone]", row(1, "d0.txt", "0")));
}

TEST_F(QueryCliTest, MarkupIsInertAndLinksWork) {
  writeStopWords();
  write("a b&<c>\"#%:.txt", "script word");
  write("plain.txt", "word other");
  ASSERT_EQ(run({"-s", "none", "a b&<c>\"#%:.txt", "plain.txt"}).status, 0);
  const std::string query = "<script>alert(\"x&y\")</script> word";
  const std::string escaped =
      "&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt; word";
  const tRun result =
      run({"-s", "none", "-q", query, "-h", "/docs/?a=\"1\"&b=<2>/"});
  // The prefix is only HTML-escaped, its "?", "=" and "&" keeping their meaning in the link, while
  // the name behind it is percent-encoded first. In the visible text the same name is HTML-escaped
  // only.
  const std::string prefix = "/docs/?a=&quot;1&quot;&amp;b=&lt;2&gt;/";
  // "script" stands twice in the query and "word" once, which makes 3 matched terms for the first
  // document. "word" is in both documents and weighs nothing, hence the 0 of plain.txt.
  EXPECT_EQ(tail(result.out),
            answer(escaped, 2, "[ script , alert , x , y , script , word]",
                   row(3, "a b&amp;&lt;c&gt;&quot;#%:.txt", "1",
                       prefix + "a%20b%26%3Cc%3E%22%23%25%3A.txt") +
                       row(1, "plain.txt", "0", prefix + "plain.txt")));
  const tRun bare = run({"-s", "none", "-q", "other"});
  EXPECT_THAT(bare.out, HasSubstr(row(1, "plain.txt", "1")));
}

// Regression: control bytes of a query reached the terminal raw, and a name
// that began with "//", or an absolute one behind -h /, linked another host.
TEST_F(QueryCliTest, ControlBytesAreReferencesAndLinksStayOnTheSite) {
  // The document is indexed under its absolute name, which begins with a slash; the prefixes "/",
  // "/docs" and "" are each joined to it below without doubling that slash.
  const std::string absolute = path("x.txt");
  write("x.txt", "word");
  write("y.txt", "other");
  ASSERT_EQ(run({"-s", "none", "-n", absolute, "y.txt"}).status, 0);
  const tRun result =
      run({"-s", "none", "-n", "-q", "word\x1b[2J\x07\r", "-h", "/"});
  EXPECT_EQ(tail(result.out), answer("word&#27;[2J&#7;&#13;", 1, "[ word , 2j]",
                                     row(1, absolute, "1", absolute)));
  EXPECT_EQ(result.status, 0);
  const tRun under = run({"-s", "none", "-n", "-q", "word", "-h", "/docs"});
  EXPECT_THAT(under.out, HasSubstr(row(1, absolute, "1", "/docs" + absolute)));
  const tRun bare = run({"-s", "none", "-n", "-q", "word", "-h", ""});
  EXPECT_THAT(bare.out, HasSubstr(row(1, absolute, "1", absolute)));
  // The collection file keeps the name as typed.
  EXPECT_THAT(read("collection_none_nostopwords.col"),
              HasSubstr("\n" + absolute + "\n"));
  // Two leading slashes make a different document name for the same file. The link collapses them
  // to one, while the text shown keeps both.
  const std::string doubled = "/" + absolute;
  ASSERT_EQ(run({"-s", "none", "-n", doubled}).status, 0);
  const tRun twice = run({"-s", "none", "-n", "-q", "word"});
  EXPECT_THAT(twice.out,
              HasSubstr("<a href=\"" + absolute + "\">" + doubled + "</a>"));
}

TEST_F(QueryCliTest, EachStemmerHasItsCollection) {
  writeStopWords();
  write("a.txt", "nationality hopping maximum provision generalizations");
  const struct {
    const char* stemmer;
    const char* file;
    const char* terms;
  } cases[] = {
      {"Porter", "collection_porter_stopwords.col",
       "[ nation , hop , maximum , provis , gener]"},
      {"LOVINS", "collection_lovins_stopwords.col",
       "[ nat , hop , maxim , provis , general]"},
      {"paice", "collection_paice_stopwords.col",
       "[ nat , hop , maxim , provid , gen]"},
      {"none", "collection_none_stopwords.col",
       "[ nationality , hopping , maximum , provision , generalizations]"},
  };
  // All cases share one directory, so the "Failed" expected on loading shows that each stemmer
  // looks for its own file and does not take up the one stored by the case before. The names are
  // also given in mixed case, while the file names stay lower case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stemmer);
    const std::string query =
        "Nationality hopping maximum provision generalizations";
    // One run indexes, stores and queries, so the query's terms have to pass through the same
    // stemmer as the document's.
    const tRun result = run({"-s", c.stemmer, "-q", query, "a.txt"});
    EXPECT_THAT(result.out, HasSubstr("Loading old collection " +
                                      std::string(c.file) + " ... Failed"));
    EXPECT_THAT(
        result.out,
        HasSubstr("Tokenized query: " + std::string(c.terms) + "<br>\n"));
    EXPECT_TRUE(exists(c.file));
  }
}

// Regression: a run that only added documents without terms left the norms
// the image holds, those of the old number of documents; once the store had
// failed, the query scored with them.
TEST_F(QueryCliTest, AFailedStoreScoresTheRunsCollection) {
  // The run as a shell runs it with "ulimit -f 0": no file can grow, while
  // standard output, a pipe, can.
  const auto runWithoutRoom = [this](const std::vector<std::string>& args) {
    // The limit holds for the shell started here, not for the test process. With exec the program
    // takes the shell's place, so the status read below is its own. Arguments are put in single
    // quotes unescaped and so may not contain one.
    std::string command = "cd '" + dir + "' && ulimit -f 0 && exec '" +
                          std::string(TRAWL_BINARY) + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    tRun result;
    FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (out == nullptr) return result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out));) {
      result.out.append(buffer, got);
    }
    const int status = ::pclose(out);
    // A program killed by a signal, as exceeding a file size limit does by default, gives -1 and
    // so cannot pass for the 255 expected of a failed store.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  };
  const std::string col = "collection_porter_stopwords.col";
  // The weights in a collection of three documents, which each case ends with: ln 3 for a term in
  // one of them, ln 1.5 for a term in two. In the first two cases a.txt has three terms of weight
  // ln 3, so one of them scores 1/sqrt(3) = 0.57735; norms kept from the single document before
  // would be zero.
  const double l3 = std::log(3.0), l15 = std::log(1.5);
  const struct {
    const char* what;
    std::vector<std::string> stored;  // Indexed by the run before.
    bool withImage;
    std::vector<std::pair<std::string, std::string>> texts;  // Then.
    std::vector<std::string> args;
    std::string rows;
  } cases[] = {
      {"documents without terms",
       {"a.txt"},
       true,
       {{"e1.txt", ""}, {"e2.txt", "the of\n"}},
       {"e1.txt", "e2.txt", "-q", "weighting"},
       row(1, "a.txt", "0.57735")},
      {"documents without terms, read from the text file",
       {"a.txt"},
       false,
       {{"e1.txt", ""}, {"e2.txt", "the of\n"}},
       {"e1.txt", "e2.txt", "-q", "weighting"},
       row(1, "a.txt", "0.57735")},
      {"a document indexed again",
       {"a.txt", "b.txt"},
       true,
       {{"a.txt", "vector model\n"}, {"e1.txt", ""}},
       {"a.txt", "e1.txt", "-q", "weighting"},
       row(1, "b.txt", g(l3 / std::sqrt(l3 * l3 + l15 * l15)))},
      {"a document indexed again, read from the text file",
       {"a.txt", "b.txt"},
       false,
       {{"a.txt", "vector model\n"}, {"e1.txt", ""}},
       {"a.txt", "e1.txt", "-q", "weighting"},
       row(1, "b.txt", g(l3 / std::sqrt(l3 * l3 + l15 * l15)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty directory, as documents left in a collection by the case
    // before would change the document count and with it every weight.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    writeStopWords();
    write("a.txt", "vector weighting of terms\n");
    write("b.txt", "weighting model\n");
    ASSERT_EQ(run(c.stored).status, 0);
    // With the image gone, the next run has to load the text file, the other way in which norms
    // come into a run.
    if (!c.withImage) {
      ASSERT_TRUE(std::filesystem::remove(path(col + ".img")));
    }
    // Written only after the first store, so a.txt in the later cases differs from what was
    // indexed and has to be indexed again.
    for (const auto& [name, text] : c.texts) write(name, text);
    const std::string before = read(col);

    // Without room, and where the new text file's temporary cannot be made.
    const tRun withoutRoom = runWithoutRoom(c.args);
    // The collection has to be untouched also for the sake of the runs that follow, which are
    // compared as runs from the same state.
    EXPECT_EQ(read(col), before);
    EXPECT_THAT(temporaries(), ::testing::IsEmpty());
    const tRun refused =
        runFailing(c.args, {"mkostemp", 1, col + ".tmp.*", "ENOSPC"});
    // Shows that the failure was in fact injected; otherwise the run might have failed for another
    // reason.
    EXPECT_THAT(refused.failed, HasSubstr("mkostemp 1 "));
    EXPECT_EQ(read(col), before);
    EXPECT_THAT(temporaries(), ::testing::IsEmpty());
    // The same run, its store done.
    const tRun stored = run(c.args);
    EXPECT_EQ(stored.status, 0);
    EXPECT_THAT(stored.out, HasSubstr(kStored));
    EXPECT_THAT(stored.out, HasSubstr(kHeader + c.rows + kEnd));
    // The failed runs are expected to print just what the successful one prints, scores included,
    // but for the message about the store.
    std::string expected = stored.out;
    const auto at = expected.find(kStored);
    // Without the message, replace would throw on npos; the check above has then already reported
    // it missing.
    if (at != std::string::npos) {
      expected.replace(at, kStored.size(), storeFailed(col));
    }
    for (const tRun& failed : {withoutRoom, refused}) {
      EXPECT_EQ(failed.out, expected);
      EXPECT_EQ(failed.status, 255);
    }
  }
}

}  // namespace
