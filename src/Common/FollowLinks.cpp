#include "Common/FollowLinks.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many as the kernel follows in one name before it gives up.
constexpr int kMaxLinks = 40;

}  // namespace

std::string followLinks(const std::string& path) {
  std::string at = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat info;
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return at;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(at.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
      return at;
    }
    const std::string next(target, static_cast<std::size_t>(length));
    const auto slash = at.rfind('/');
    // A relative target is relative to the directory that holds the link.
    if (next[0] == '/' || slash == std::string::npos) {
      at = next;
    } else {
      at = at.substr(0, slash + 1) + next;
    }
  }
  return at;
}
