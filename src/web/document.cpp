// trawl-document: the CGI program that serves the documents the result links
// point to, the files below the collection directory's docs/, and nothing
// else. Every document is sent as plain text in a sandbox, whatever its name
// ends in, so that no document can run script on the site's origin.
//
// The web server mounts it at /docs (SCRIPT_NAME) and sets
//   TRAWL_COLLECTION   the directory whose docs/ holds the documents
//                      (default: the current one)
// The file is found from the raw request target (REQUEST_URI), as the
// browser encoded it: servers rewrite control bytes in the decoded path.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "web/DocumentPath.h"

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The headers of every answer, a document or an error.
void writeHeaders(const char* status, const std::string& extra) {
  std::cout << "Status: " << status << "\r\n"
            << "Content-Type: text/plain; charset=utf-8\r\n"
            << "X-Content-Type-Options: nosniff\r\n"
            << "Content-Security-Policy: sandbox; default-src 'none'\r\n"
            << extra << "\r\n";
}

int answer(const char* status, const std::string& extra, const char* text,
           bool withBody) {
  writeHeaders(status, extra);
  if (withBody) std::cout << text;
  std::cout.flush();
  return std::cout ? 0 : 1;
}

bool writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(1, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main() {
  const std::string method = setting("REQUEST_METHOD", "GET");
  if (method != "GET" && method != "HEAD") {
    return answer("405 Method Not Allowed", "Allow: GET, HEAD\r\n",
                  "Documents are read with GET.\n", true);
  }
  const bool withBody = method == "GET";
  const char kNotFound[] = "No such document.\n";
  const auto path =
      documentPath(setting("REQUEST_URI", ""), setting("SCRIPT_NAME", "/docs"));
  if (!path) return answer("404 Not Found", "", kNotFound, withBody);
  const std::string docs = setting("TRAWL_COLLECTION", ".") + "/docs";
  const int root = ::open(docs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::cerr << "trawl-document: cannot open the documents' directory " << docs
              << '\n';
    return answer("404 Not Found", "", kNotFound, withBody);
  }
  const int fd = openDocument(root, *path);
  ::close(root);
  if (fd < 0) {
    return answer("404 Not Found", "", kNotFound, withBody);
  }
  // No Content-Length: the file may grow or shrink while it is sent, and
  // the server frames the body itself.
  writeHeaders("200 OK", "");
  std::cout.flush();
  if (!std::cout) return 1;
  if (!withBody) return 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (!writeAll(buffer, static_cast<std::size_t>(got))) return 1;
  }
  ::close(fd);
  return 0;
}
