// trawl-search: the CGI program behind the search page. It runs Trawl over
// one collection with the form's query and matcher and puts Trawl's output,
// which is HTML already, unchanged into a complete page.
//
// The web server sets these in its environment:
//   TRAWL_PROGRAM      the Trawl to run, a full path or a name on PATH
//                      (default: the Trawl installed beside this program,
//                      ../../bin/Trawl from lib/cgi-bin/)
//   TRAWL_COLLECTION   the directory Trawl runs in, which holds the
//                      collection and stopwords.txt (default: the current one)
//   TRAWL_LINK_PREFIX  Trawl's -h value (default "/"): with documents indexed
//                      as docs/a.txt from the collection directory and that
//                      directory's docs/ served as /docs/, links open them
//   TRAWL_STEMMER      Trawl's -s value (default porter)
//   TRAWL_STOPWORDS    "no" to run Trawl with -n (default: stop words dropped)
// They must match the settings the collection was indexed with.
//
// A failure shows the browser a short page and its status (503 while there
// is no collection to query, 500 otherwise); the details, which name server
// paths, go to standard error, the server's error log.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "Matchers/Matchers.h"
#include "Report.h"
#include "web/FormData.h"
#include "web/ValidText.h"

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

const char kUnavailable[] =
    "<p class=\"error\">There is nothing to search yet: no documents have "
    "been indexed. Please try again later.</p>\n";
const char kFailed[] =
    "<p class=\"error\">The search failed. The server's error log tells "
    "why.</p>\n";

// One line in the server's error log, its control bytes shown as '?' so that
// nothing from outside can forge a line of its own.
void logError(const std::string& what) {
  std::string line = "trawl-search: " + what;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  std::cerr << line << std::endl;
}

void fail(tResponse& response, const std::string& why) {
  logError(why);
  response.status = "500 Internal Server Error";
  response.body = kFailed;
}

// The Trawl installed beside this program: its install rule puts it in
// lib/cgi-bin/ and Trawl in bin/ of the same prefix, wherever that prefix is.
std::string installedProgram() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self) {
    return std::string();
  }
  std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + TRAWL_PROGRAM_FROM_CGI;
}

// Trawl writes this line and exits with a failure when the collection holds
// no documents: none indexed yet, or a file it cannot read.
bool saysEmptyCollection(const std::string& output) {
  const std::string line = "Can't query an empty collection<br>";
  std::size_t at = output.find(line);
  while (at != std::string::npos) {
    const std::size_t end = at + line.size();
    if ((at == 0 || output[at - 1] == '\n') &&
        (end == output.size() || output[end] == '\n')) {
      return true;
    }
    at = output.find(line, at + 1);
  }
  return false;
}

// Runs Trawl with the query as one argument of its own, so that no shell
// ever reads it. On success response.body is what Trawl wrote; on failure a
// page that says so.
void runTrawl(const std::string& query, const std::string& matcher,
              tResponse& response) {
  std::string program = setting("TRAWL_PROGRAM", "");
  if (program.empty()) program = installedProgram();
  if (program.empty()) {
    fail(response,
         "cannot find the Trawl installed beside this program "
         "(/proc/self/exe is not readable); set TRAWL_PROGRAM");
    return;
  }
  const std::string collection = setting("TRAWL_COLLECTION", ".");
  const std::string linkPrefix = setting("TRAWL_LINK_PREFIX", "/");
  const std::string stemmer = setting("TRAWL_STEMMER", "porter");
  const bool useStopWords = setting("TRAWL_STOPWORDS", "yes") != "no";

  if (::chdir(collection.c_str()) != 0) {
    fail(response, "cannot enter the collection " + collection + ": " +
                       ::strerror(errno));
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
    fail(response, std::string("cannot make a pipe: ") + ::strerror(errno));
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
    fail(response, "cannot run " + program + ": " + ::strerror(spawned));
    return;
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(output[0]);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    response.body = std::move(out);
    return;
  }
  const std::string how =
      WIFSIGNALED(status)
          ? "was stopped by signal " + std::to_string(WTERMSIG(status))
          : "exited with status " + std::to_string(WEXITSTATUS(status));
  logError(program + " in " + collection + " " + how + ": " + out);
  if (WIFEXITED(status) && saysEmptyCollection(out)) {
    response.status = "503 Service Unavailable";
    response.body = kUnavailable;
  } else {
    response.status = "500 Internal Server Error";
    response.body = kFailed;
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
  // Only text goes back into the page: a NUL or bytes that are not UTF-8
  // would reach the browser raw.
  const std::string shown = isValidText(query) ? htmlEscape(query) : "";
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
      << "<link rel=\"icon\" href=\"favicon.svg\" type=\"image/svg+xml\">\n"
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
  } else if (findMatcher(matcher) == nullptr) {
    response.status = "400 Bad Request";
    response.body =
        "<p class=\"error\">No such matcher: choose any or all terms.</p>\n";
    matcher = "any";
  } else if (!isValidText(query)) {
    // A program argument ends at the first NUL, and Trawl would echo bytes
    // that are not text into the page raw. The form always sends UTF-8.
    response.status = "400 Bad Request";
    response.body =
        "<p class=\"error\">The query is not text: it holds a NUL, a control "
        "character or bytes that are not UTF-8.</p>\n";
  } else if (!query.empty()) {
    runTrawl(query, matcher, response);
  }
  writePage(std::cout, response, query, matcher, method != "HEAD");
  std::cout.flush();
  return std::cout ? 0 : 1;
}
