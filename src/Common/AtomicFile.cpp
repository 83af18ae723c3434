#include "Common/AtomicFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "Common/FileReplacement.h"

namespace {

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The suffix a temporary takes after path + ".tmp.": six letters or digits,
// as mkostemp makes them.
constexpr std::size_t kUniqueLength = 6;

bool isUniqueSuffix(std::string_view suffix) {
  if (suffix.size() != kUniqueLength) return false;
  // ASCII alone, as mkostemp makes them, whatever the locale.
  return std::all_of(suffix.begin(), suffix.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
  });
}

}  // namespace

mode_t defaultMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0664 & ~mask;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a temporary file of a name no other file has, beside path (where a
// rename over path is possible), never through a link: O_EXCL makes it
// afresh, so that nothing another user put at some fixed name (a directory,
// a link, a file of theirs) stops the store or is written through. Mode
// 0600 until the store gives it the bits of the file it replaces. -1 when
// it cannot; temporary then holds no name.
int makeTemporary(const std::string& path, std::string& temporary) {
  temporary = path + ".tmp." + std::string(kUniqueLength, 'X');
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) temporary.clear();
  return fd;
}

bool canStartReplacing(const std::string& path) {
  return tFileReplacement(path).made();
}

bool replaceFile(const std::string& path, bool keepOld,
                 const std::function<bool(int fd)>& write,
                 std::optional<mode_t> mode) {
  tFileReplacement file(path);
  if (!file.made()) return false;
  struct stat old;
  const bool oldRegular =
      ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // The owner keeps the right to read: a file copied from unreadable bits
  // would fail to load next time, and be set aside over the one kept before.
  if (!mode) {
    mode = oldRegular ? static_cast<mode_t>((old.st_mode & 07777) | 0400)
                      : defaultMode();
  }
  bool ok = write(file.fd()) && file.settle(oldRegular ? &old : nullptr, *mode);
  ok = file.close() && ok;
  return ok && file.renameOver(keepOld && oldRegular ? &old : nullptr);
}

bool syncDirectoryOf(const std::string& path) {
  const int dir =
      ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory this user may not read cannot be synced by it at all, and
  // a file system that cannot sync a directory (EINVAL) has nothing to sync:
  // failing there would fail every store.
  if (dir < 0) return true;
  const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
  ::close(dir);
  return synced;
}

bool isTemporaryOf(const std::string& path, std::string_view name) {
  const std::string stem = nameOf(path) + ".tmp";
  if (name.substr(0, stem.size()) != stem) return false;
  const std::string_view rest = name.substr(stem.size());
  // The bare name is the one earlier versions used for every store.
  return rest.empty() || (rest[0] == '.' && isUniqueSuffix(rest.substr(1)));
}

void removeStaleTemporaries(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const int dir = ::open(directoryOf(paths.front()).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* const listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  const uid_t self = ::geteuid();
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (std::none_of(paths.begin(), paths.end(), [&](const std::string& p) {
          return isTemporaryOf(p, name);
        })) {
      continue;
    }
    // Only this user's regular files: this program never makes a link or a
    // directory there, and another user's file is theirs, whatever its
    // name. In a directory with the sticky bit, as /tmp, no other user can
    // put anything else at the name between the look and the removal; where
    // others may rename in the directory, they may remove the file anyway.
    struct stat info;
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == self) {
      ::unlinkat(dir, entry->d_name, 0);
    }
  }
  ::closedir(listing);
}
