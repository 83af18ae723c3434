/*
 * Checks the HTML results page and its escaping helpers by comparing whole output strings. A
 * result list, a URI table and a link prefix go through printReport into a string stream, and the
 * text must equal header, built rows and closing tag, so a stray space or newline fails too. The
 * encoders are checked byte by byte, and the stream variant against the string variant. The last
 * test swaps in a recording stream buffer to see when output is flushed.
 */
#include "Report.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

const std::string kHeader =
    "#terms<br>\n"
    "<table><tr><u><td>matched</td><td>Matched document URI</td>"
    "<td>rerankScore</td></u></tr>\n";
const std::string kEnd = "</table>\n";

std::string report(const std::vector<tMatchedDoc>& results,
                   const std::vector<tDocURI>& uris,
                   const std::string& linkPrefix) {
  std::ostringstream out;
  printReport(out, results, uris, linkPrefix);
  return out.str();
}

// Inserts its arguments verbatim, so callers pass the link as finished markup, already encoded and
// escaped.
std::string row(const std::string& matched, const std::string& link,
                const std::string& score) {
  return "<tr><td>" + matched + "</td><td>" + link + "</td><td>" + score +
         "</td></tr>\n";
}

TEST(ReportTest, TermListsHaveBracketsAndSeparators) {
  // The list opens with "[ ", joins with " , " and closes with "]", which is why an empty list
  // still holds one space. Repeated terms are printed as often as they occur.
  const std::pair<tTermList, const char*> cases[] = {
      {{}, "[ ]"},
      {{"x"}, "[ x]"},
      {{"ir", "ir"}, "[ ir , ir]"},
      {{"x", "y", "z"}, "[ x , y , z]"}};
  for (const auto& [terms, printed] : cases) {
    SCOPED_TRACE(printed);
    std::ostringstream out;
    printTermList(out, terms);
    EXPECT_EQ(out.str(), printed);
  }
}

TEST(ReportTest, AnEmptyListIsTheHeaderAndTheEndOfTheTable) {
  EXPECT_EQ(report({}, {}, ""), kHeader + kEnd);
  EXPECT_EQ(report({}, {"a.txt"}, "/files/"), kHeader + kEnd);
}

TEST(ReportTest, WritesTheRerankScoreAsPercentG) {
  // Six significant digits with trailing zeros dropped. 0.0001 is the smallest power of ten still
  // in fixed notation; 1e-05 switches to the exponent form, as does 123456789, whose nine integer
  // digits exceed the precision.
  const std::pair<double, const char*> cases[] = {{1, "1"},
                                                  {0, "0"},
                                                  {0.25, "0.25"},
                                                  {1 / 3.0, "0.333333"},
                                                  {2 / 3.0, "0.666667"},
                                                  {1e-05, "1e-05"},
                                                  {0.0001, "0.0001"},
                                                  {123456, "123456"},
                                                  {123456789, "1.23457e+08"},
                                                  {0.8610, "0.861"}};
  for (const auto& [score, printed] : cases) {
    SCOPED_TRACE(printed);
    EXPECT_EQ(report({{0, 1, score}}, {"a"}, ""),
              kHeader + row("1", "<a href=\"a\">a</a>", printed) + kEnd);
  }
}

TEST(ReportTest, TruncatesTheMatchScore) {
  // 2.9 printing as 2 tells truncation from rounding, which would give 3.
  const std::pair<double, const char*> cases[] = {
      {2.0, "2"}, {2.9, "2"}, {0, "0"}, {1, "1"}, {100, "100"}};
  for (const auto& [matchScore, printed] : cases) {
    SCOPED_TRACE(printed);
    EXPECT_EQ(report({{0, matchScore, 0.5}}, {"a"}, ""),
              kHeader + row(printed, "<a href=\"a\">a</a>", "0.5") + kEnd);
  }
}

TEST(ReportTest, LinksEncodeTheTargetAndEscapeTheText) {
  // The href is the HTML-escaped prefix followed by the percent-encoded URI. Leading slashes of
  // the URI are folded into one, and into none when the prefix already ends in a slash: "//x"
  // gives /docs/x behind both "/docs" and "/docs/". Slashes further in, as in "a//b", stay
  // doubled, and the visible text keeps them as given.
  const struct {
    const char* uri;
    const char* prefix;
    const char* link;
  } cases[] = {
      {"a.txt", "", "<a href=\"a.txt\">a.txt</a>"},
      {"a.txt", "/files/", "<a href=\"/files/a.txt\">a.txt</a>"},
      // The prefix is only escaped: its own ':' and '?' stay.
      {"dir/a-b_c.~1.TXT", "http://host/?f=",
       "<a href=\"http://host/?f=dir/a-b_c.~1.TXT\">dir/a-b_c.~1.TXT</a>"},
      {"a.txt", "/q?a=1&b=\"<x>\"/",
       "<a href=\"/q?a=1&amp;b=&quot;&lt;x&gt;&quot;/a.txt\">a.txt</a>"},
      {"my file#1%:.txt", "",
       "<a href=\"my%20file%231%25%3A.txt\">my file#1%:.txt</a>"},
      {"<script>alert(\"x&y\")</script>", "/p/",
       "<a href=\"/p/%3Cscript%3Ealert%28%22x%26y%22%29%3C/script%3E\">"
       "&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt;</a>"},
      {"\xc3\xa9t\xe9 it's\x01\x7f", "",
       "<a href=\"%C3%A9t%E9%20it%27s%01%7F\">\xc3\xa9t\xe9 "
       "it's&#1;&#127;</a>"},
      {"e\x1b[31m\r.txt", "",
       "<a href=\"e%1B%5B31m%0D.txt\">e&#27;[31m&#13;.txt</a>"},
      {"a.txt", "/\x1b", "<a href=\"/&#27;a.txt\">a.txt</a>"},
      // Regression: a name starting "//" made a link to another host.
      {"/tmp/x.txt", "/", "<a href=\"/tmp/x.txt\">/tmp/x.txt</a>"},
      {"//evil.example/x", "",
       "<a href=\"/evil.example/x\">//evil.example/x</a>"},
      {"//x", "/docs", "<a href=\"/docs/x\">//x</a>"},
      {"///x", "/docs/", "<a href=\"/docs/x\">///x</a>"},
      {"/tmp/x.txt", "", "<a href=\"/tmp/x.txt\">/tmp/x.txt</a>"},
      {"//", "", "<a href=\"/\">//</a>"},
      {"a//b", "/", "<a href=\"/a//b\">a//b</a>"}};
  for (const auto& [uri, prefix, link] : cases) {
    SCOPED_TRACE(std::string(uri) + " behind " + prefix);
    EXPECT_EQ(report({{0, 1, 1}}, {uri}, prefix),
              kHeader + row("1", link, "1") + kEnd);
  }
}

TEST(ReportTest, EncodesEveryByteButTheKeptOnesAndEscapesMarkupAndControls) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text(1, static_cast<char>(byte));
    const bool kept = (byte >= 'A' && byte <= 'Z') ||
                      (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' ||
                      byte == '.' || byte == '_' || byte == '~' || byte == '/';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%%%02X", byte);
    EXPECT_EQ(percentEncode(text), kept ? text : hex);
    // NUL, tab and newline are not counted as controls, so the branch below expects them back
    // unchanged, as it does bytes from 128 up. Carriage return is a control and becomes a numeric
    // entity.
    const bool control =
        (byte >= 1 && byte < 0x20 && byte != '\t' && byte != '\n') ||
        byte == 0x7F;
    if (control) {
      EXPECT_EQ(htmlEscape(text), "&#" + std::to_string(byte) + ";");
    } else if (byte != '&' && byte != '<' && byte != '>' && byte != '"') {
      EXPECT_EQ(htmlEscape(text), text);
    }
  }
  EXPECT_EQ(htmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // Escaping is not idempotent: text escaped twice shows its entities to the reader, so it must be
  // applied once.
  EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");
  EXPECT_EQ(percentEncode(""), "");
  EXPECT_EQ(htmlEscape(""), "");
}

// Written to a stream in pieces, runs between entities included, as
// htmlEscape returns it.
TEST(ReportTest, EscapesToAStreamAsToAString) {
  // The explicit length 8 keeps the embedded NUL; without it the string would end after "nul".
  for (const std::string& text : std::vector<std::string>{
           "", "plain", "&", "a&b<c>d\"e'f", "&&<<", "\x1b[2Jx\x7f", "tail&",
           "&head", std::string("nul\0byte", 8)}) {
    SCOPED_TRACE(text);
    std::ostringstream out;
    writeEscaped(out, text);
    EXPECT_EQ(out.str(), htmlEscape(text));
  }
  // Fixes one result outright, since the comparison above would also hold if both functions were
  // wrong alike.
  EXPECT_EQ(htmlEscape("\x1b[2Jx\x7f"), "&#27;[2Jx&#127;");
}

TEST(ReportTest, RowsFollowTheListOrder) {
  const std::vector<tDocURI> uris{"a", "b", "c"};
  // The docID picks the URI by index, so docID 2 links to "c". Match scores 3, 1, 2 are in no
  // sorted order, so a report that sorted its rows would fail.
  EXPECT_EQ(report({{2, 3, 0.1}, {0, 1, 0.9}, {1, 2, 0.5}}, uris, "/d/"),
            kHeader + row("3", "<a href=\"/d/c\">c</a>", "0.1") +
                row("1", "<a href=\"/d/a\">a</a>", "0.9") +
                row("2", "<a href=\"/d/b\">b</a>", "0.5") + kEnd);
}

// Keeps what had been written at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  std::vector<std::string> flushed;

 protected:
  // Flushing an ostream ends up here through pubsync. str() is the whole text so far, not just
  // what is new, so the entries are growing prefixes of the page. Returning -1 instead of 0 would
  // set badbit on the stream.
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

TEST(ReportTest, FlushesAfterTheHeaderAndEachRow) {
  FlushRecorder recorder;
  std::ostream out(&recorder);
  printReport(out, {{1, 1, 1}, {0, 1, 0}}, {"a", "b"}, "");
  const std::string first = kHeader + row("1", "<a href=\"b\">b</a>", "1");
  const std::string second = first + row("1", "<a href=\"a\">a</a>", "0");
  EXPECT_EQ(recorder.str(), second + kEnd);
  // A superset match demands these three states but allows further flushes, such as one after the
  // closing tag.
  EXPECT_THAT(recorder.flushed,
              testing::IsSupersetOf({kHeader, first, second}));
}

}  // namespace
