// The search program as the web server runs it: the form's matcher must be
// one Trawl takes, and reaches Trawl as it was chosen.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Matchers/Matchers.h"
#include "cli/CliRunner.h"

namespace {

struct tAnswer {
  std::string out;
  int status = -1;
};

class SearchFormTest : public CliTest {
 protected:
  // Runs the search program as a CGI request for the form fields form, over
  // the collection in the working directory.
  tAnswer search(const std::string& form) {
    std::vector<std::string> variables = {
        "REQUEST_METHOD=GET", "QUERY_STRING=" + form,
        "TRAWL_PROGRAM=" TRAWL_BINARY, "TRAWL_COLLECTION=" + dir};
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
      const int none = ::open("/dev/null", O_RDWR);
      if (none < 0) ::_exit(121);
      ::dup2(none, 0);
      ::dup2(ends[1], 1);
      ::dup2(none, 2);  // The server's error log.
      ::close(ends[0]);
      std::string program = TRAWL_SEARCH;
      char* argv[] = {program.data(), nullptr};
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(122);
    }
    ::close(ends[1]);
    tAnswer answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
      answer.out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return answer;
  }
};

// The page the search program answers with: the form, with query in its box
// and the matcher called checked chosen, and body in the results.
std::string page(const std::string& status, const std::string& query,
                 const std::string& checked, const std::string& body) {
  const auto radio = [&checked](const std::string& name,
                                const std::string& label) {
    return "<label><input type=\"radio\" name=\"m\" value=\"" + name + "\"" +
           (name == checked ? " checked" : "") + "> " + label + "</label>\n";
  };
  return "Status: " + status +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Security-Policy: default-src 'self'; script-src 'none'; "
         "object-src 'none'; base-uri 'none'\r\n"
         "X-Content-Type-Options: nosniff\r\n\r\n"
         "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\">\n"
         "<title>" +
         query +
         " - Trawl search</title>\n"
         "<link rel=\"stylesheet\" href=\"style.css\">\n"
         "<link rel=\"icon\" href=\"favicon.svg\" type=\"image/svg+xml\">\n"
         "</head>\n<body>\n"
         "<form action=\"search\" method=\"get\" role=\"search\">\n"
         "<input type=\"search\" name=\"q\" value=\"" +
         query + "\" aria-label=\"Query\" autofocus>\n" +
         radio("any", "any term") + radio("all", "all terms") +
         "<button type=\"submit\">Search</button>\n"
         "</form>\n"
         "<main id=\"results\">\n" +
         body + "</main>\n</body>\n</html>\n";
}

TEST_F(SearchFormTest, TakesEveryMatcherTrawlTakesAndNoOther) {
  writeStopWords();
  write("a.txt", "Matching texts");
  write("b.txt", "texts alone");
  ASSERT_EQ(run({"a.txt", "b.txt"}).status, 0);
  for (const tMatcherChoice& matcher : matchers()) {
    const std::string name(matcher.name);
    SCOPED_TRACE(name);
    const tRun trawl =
        run({"-s", "porter", "-m", name, "-h", "/", "-q", "matching texts"});
    ASSERT_EQ(trawl.status, 0);
    const tAnswer answer = search("q=matching+texts&m=" + name);
    EXPECT_EQ(answer.out, page("200 OK", "matching texts", name, trawl.out));
    EXPECT_EQ(answer.status, 0);
  }
  // The form sends the names as they are: no case is folded, nothing
  // trimmed.
  for (const char* other : {"ANY", "All", "xyz", "", "any%20", "none"}) {
    SCOPED_TRACE(other);
    const tAnswer answer = search(std::string("q=texts&m=") + other);
    EXPECT_EQ(answer.out,
              page("400 Bad Request", "texts", "any",
                   "<p class=\"error\">No such matcher: choose any or all "
                   "terms.</p>\n"));
    EXPECT_EQ(answer.status, 0);
  }
}

}  // namespace
