// A file as stat sees it, and the one way two statuses are compared.
#ifndef ENGINE_FILEIDENTITY_H_
#define ENGINE_FILEIDENTITY_H_

#include <sys/stat.h>

#include <cstdint>

// While all of it stays the same, so, in practice, do the file's bytes.
struct tFileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::uint64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  std::uint64_t changedSeconds = 0, changedNanoseconds = 0;

  static tFileIdentity of(const struct stat& info);
  // Whether a and b are statuses of the very same file, unchanged between.
  static bool same(const struct stat& a, const struct stat& b) {
    return of(a) == of(b);
  }
  bool operator==(const tFileIdentity&) const = default;
};

#endif  // ENGINE_FILEIDENTITY_H_
