// trawl-search: the CGI program behind the search page. It runs Trawl over
// one collection with the form's query and matcher and puts Trawl's output,
// which is HTML already, unchanged into a complete page.
//
// The web server sets these in its environment:
//   TRAWL_PROGRAM      the Trawl to run, a full path or a name on PATH
//                      (default: where cmake --install puts it)
//   TRAWL_COLLECTION   the directory Trawl runs in, which holds the
//                      collection and stopwords.txt (default: the current one)
//   TRAWL_LINK_PREFIX  Trawl's -h value (default "/"): with documents indexed
//                      as docs/a.txt from the collection directory and that
//                      directory's docs/ served as /docs/, links open them
//   TRAWL_STEMMER      Trawl's -s value (default porter)
//   TRAWL_STOPWORDS    "no" to run Trawl with -n (default: stop words dropped)
// They must match the settings the collection was indexed with.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Report.h"
#include "web/FormData.h"

extern char** environ;

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

struct tResponse {
  std::string status = "200 OK";
  std::string headers;  // Lines of their own, each ending in "\r\n".
  std::string body;     // HTML inside the page's results element.
};

std::string errorText(const std::string& what, int error) {
  return "<p class=\"error\">" + htmlEscape(what) + ": " +
         htmlEscape(::strerror(error)) + "</p>\n";
}

// Runs Trawl with the query as one argument of its own, so that no shell
// ever reads it, and appends what Trawl writes to response.body.
void runTrawl(const std::string& query, const std::string& matcher,
              tResponse& response) {
  const std::string program = setting("TRAWL_PROGRAM", TRAWL_INSTALLED_PROGRAM);
  const std::string collection = setting("TRAWL_COLLECTION", ".");
  const std::string linkPrefix = setting("TRAWL_LINK_PREFIX", "/");
  const std::string stemmer = setting("TRAWL_STEMMER", "porter");
  const bool useStopWords = setting("TRAWL_STOPWORDS", "yes") != "no";

  if (::chdir(collection.c_str()) != 0) {
    response.status = "500 Internal Server Error";
    response.body =
        errorText("Cannot enter the collection " + collection, errno);
    return;
  }
  std::vector<std::string> args = {program, "-s", stemmer,   "-m",
                                   matcher, "-h", linkPrefix};
  if (!useStopWords) args.push_back("-n");
  args.push_back("-q");
  args.push_back(query);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    response.status = "500 Internal Server Error";
    response.body = errorText("Cannot run " + program, errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  pid_t child;
  const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr,
                                     argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    response.status = "500 Internal Server Error";
    response.body = errorText("Cannot run " + program, spawned);
    return;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got > 0) {
      response.body.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(output[0]);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    response.status = "500 Internal Server Error";
    response.body += "<p class=\"error\">Trawl was stopped by signal " +
                     std::to_string(WTERMSIG(status)) + "</p>\n";
  } else if (WEXITSTATUS(status) != 0) {
    response.body += "<p class=\"error\">Trawl exited with status " +
                     std::to_string(WEXITSTATUS(status)) + "</p>\n";
  }
}

void writePage(std::ostream& out, const tResponse& response,
               const std::string& query, const std::string& matcher,
               bool withBody) {
  out << "Status: " << response.status << "\r\n"
      << response.headers << "Content-Type: text/html; charset=utf-8\r\n"
      << "Content-Security-Policy: default-src 'self'; script-src 'none'; "
         "object-src 'none'; base-uri 'none'\r\n"
      << "X-Content-Type-Options: nosniff\r\n\r\n";
  if (!withBody) return;
  const std::string shown = htmlEscape(query);
  const auto checked = [&](const char* name) {
    return matcher == name ? " checked" : "";
  };
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
      << "<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\">\n"
      << "<title>" << (shown.empty() ? "" : shown + " - ")
      << "Trawl search</title>\n"
      << "<link rel=\"stylesheet\" href=\"style.css\">\n"
      << "</head>\n<body>\n"
      << "<form action=\"search\" method=\"get\" role=\"search\">\n"
      << "<input type=\"search\" name=\"q\" value=\"" << shown
      << "\" aria-label=\"Query\" autofocus>\n"
      << "<label><input type=\"radio\" name=\"m\" value=\"any\""
      << checked("any") << "> any term</label>\n"
      << "<label><input type=\"radio\" name=\"m\" value=\"all\""
      << checked("all") << "> all terms</label>\n"
      << "<button type=\"submit\">Search</button>\n"
      << "</form>\n"
      << "<main id=\"results\">\n"
      << response.body << "</main>\n</body>\n</html>\n";
}

}  // namespace

int main() {
  const std::string method = setting("REQUEST_METHOD", "GET");
  const std::string form = setting("QUERY_STRING", "");
  const std::string query = formValue(form, "q").value_or("");
  std::string matcher = formValue(form, "m").value_or("any");
  tResponse response;
  if (method != "GET" && method != "HEAD") {
    response.status = "405 Method Not Allowed";
    response.headers = "Allow: GET, HEAD\r\n";
    response.body = "<p class=\"error\">The form is sent with GET.</p>\n";
  } else if (matcher != "any" && matcher != "all") {
    response.status = "400 Bad Request";
    response.body = "<p class=\"error\">No matcher " + htmlEscape(matcher) +
                    ": choose any or all.</p>\n";
    matcher = "any";
  } else if (query.find('\0') != std::string::npos) {
    // A program argument ends at the first NUL.
    response.status = "400 Bad Request";
    response.body = "<p class=\"error\">The query holds a NUL byte.</p>\n";
  } else if (!query.empty()) {
    runTrawl(query, matcher, response);
  }
  writePage(std::cout, response, query, matcher, method != "HEAD");
  std::cout.flush();
  return std::cout ? 0 : 1;
}
