#include "web/DocumentPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <string>

#include "web/FormData.h"

namespace {

// The decoded segments of an absolute path, dot segments resolved; nothing
// when a segment would name more than one file.
std::optional<std::vector<std::string>> segments(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string name = percentDecode(
        path.substr(start,
                    slash == std::string_view::npos ? slash : slash - start),
        false);
    if (name.find('\0') != std::string::npos ||
        name.find('/') != std::string::npos) {
      return std::nullopt;
    }
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return names;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

}  // namespace

std::optional<std::vector<std::string>> documentPath(std::string_view target,
                                                     std::string_view mount) {
  target = target.substr(0, target.find_first_of("?#"));
  // A trailing '/' names a directory, which is never served.
  if (!target.empty() && target.back() == '/') return std::nullopt;
  auto names = segments(target);
  const auto below = segments(mount);
  if (!names || !below || names->size() <= below->size()) return std::nullopt;
  for (std::size_t i = 0; i < below->size(); ++i) {
    if ((*names)[i] != (*below)[i]) return std::nullopt;
  }
  names->erase(names->begin(), names->begin() + below->size());
  return names;
}

int openDocument(int root, const std::vector<std::string>& path) {
  assert(!path.empty());
  int dir = root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool last = i + 1 == path.size();
    int fd = -1;
    // The file itself is only named (O_PATH): opening a device or a FIFO
    // for reading acts on it, and O_NOFOLLOW then yields a link itself.
    if (isPlainName(path[i])) {
      fd = ::openat(dir, path[i].c_str(),
                    O_NOFOLLOW | O_CLOEXEC |
                        (last ? O_PATH : O_RDONLY | O_DIRECTORY | O_NOCTTY));
    }
    if (dir != root) ::close(dir);
    if (fd < 0) return -1;
    dir = fd;
  }
  struct stat info;
  if (::fstat(dir, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(dir);
    return -1;
  }
  // Reopened through the descriptor, not the name, so that it is the file
  // just checked, whatever was renamed into its place since. O_NONBLOCK: a
  // lease another process holds on it makes the open fail, not wait.
  const std::string named = "/proc/self/fd/" + std::to_string(dir);
  const int fd =
      ::open(named.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  ::close(dir);
  return fd;
}
