/*
 * Turns exceptions, and the source places their messages start with, into text.
 */
#include "Common/TrawlGlobal.h"

#include <string_view>

std::ostream& operator<<(std::ostream& out, const TrawlException& e) {
  return out << "trawlException: " << e.what();
}

std::string trawlSourceLocation(const char* file, int line) {
  std::string_view path(file);
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/File" and 3 give "a.b/File:3".
  if (dot != std::string_view::npos &&
      (slash == std::string_view::npos || dot > slash)) {
    path = path.substr(0, dot);
  }
  return std::string(path) + ":" + std::to_string(line);
}
