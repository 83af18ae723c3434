#include "Common/AtomicFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "Common/FileTrust.h"

namespace {

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps the old file under the first free name of path + ".corrupt",
// ".corrupt.2", ".corrupt.3" and on, never replacing one kept before. A file
// already kept under one of them (a run stopped between keeping and
// renaming links both names to it) is not kept twice. Hard-linked where
// links are possible, else moved.
bool setAside(const std::string& path, const struct stat& old) {
  for (unsigned n = 1;; ++n) {
    std::string aside = path + ".corrupt";
    if (n > 1) aside += "." + std::to_string(n);
    struct stat there;
    if (::lstat(aside.c_str(), &there) == 0) {
      if (sameFile(there, old)) return true;
      continue;
    }
    if (errno != ENOENT) return false;
    if (::link(path.c_str(), aside.c_str()) == 0) return true;
    if (errno == EEXIST) continue;  // Taken since the lstat.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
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
  std::string temporary;
  const int fd = makeTemporary(path, temporary);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(temporary.c_str());
  return true;
}

bool replaceFile(const std::string& path, bool keepOld,
                 const std::function<bool(int fd)>& write,
                 std::optional<mode_t> mode) {
  std::string temporary;
  const int fd = makeTemporary(path, temporary);
  if (fd < 0) return false;
  struct stat old;
  const bool oldExists = ::lstat(path.c_str(), &old) == 0;
  // The owner keeps the right to read: a file copied from unreadable bits
  // would fail to load next time, and be set aside over the one kept before.
  if (!mode) {
    mode = oldExists && S_ISREG(old.st_mode)
               ? static_cast<mode_t>((old.st_mode & 07777) | 0400)
               : defaultMode();
  }
  // The owner and group first: a change of owner clears set-ID bits.
  bool ok = write(fd) && ::fsync(fd) == 0 &&
            (!oldExists || !S_ISREG(old.st_mode) || takeOwnerOf(fd, old)) &&
            ::fchmod(fd, *mode) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && keepOld && oldExists && S_ISREG(old.st_mode)) {
    ok = setAside(path, old);
  }
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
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
