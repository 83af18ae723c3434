// A library for LD_PRELOAD that makes one call of the calls that write fail,
// as a full disk, a file-size limit or a failing device would: the N-th call
// of one kind on one file fails. Built only with the tests.
//
//   TRAWL_FAIL_CALL   write, pwrite, copy_file_range, fsync, fdatasync,
//                     fchmod, rename, link, close or mkostemp
//   TRAWL_FAIL_AT     N, counted from 1 on each file on its own
//   TRAWL_FAIL_FILE   a pattern (fnmatch) for the last part of the file's
//                     name: of the file open at the descriptor, of the old
//                     name for rename and link, of the template (its
//                     XXXXXX unfilled) for mkostemp; "*" when unset
//   TRAWL_FAIL_ERRNO  ENOSPC (when unset), EFBIG or EIO
//   TRAWL_FAIL_LOG    a file that gets a line for each call made to fail
//
// Nothing fails while TRAWL_FAIL_CALL is unset. The failing call does
// nothing, but close, which closes the descriptor as Linux does whatever
// close returns.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

enum tCall {
  kWrite,
  kPwrite,
  kCopyFileRange,
  kFsync,
  kFdatasync,
  kFchmod,
  kRename,
  kLink,
  kClose,
  kMkostemp,
  kNone
};

constexpr const char* kCallNames[] = {
    "write",  "pwrite", "copy_file_range", "fsync",   "fdatasync", "fchmod",
    "rename", "link",   "close",           "mkostemp"};

// Files are told apart by name, a few dozen at most in one run: a table
// searched in order, of fixed size, so that no call here allocates.
constexpr std::size_t kFiles = 256;
constexpr std::size_t kNameBytes = 512;

struct tSettings {
  tCall call = kNone;
  unsigned long at = 0;
  const char* pattern = "*";
  int error = ENOSPC;
  const char* log = nullptr;
};

struct tFileCount {
  char name[kNameBytes];
  unsigned long calls;
};

std::atomic_flag busy = ATOMIC_FLAG_INIT;
tFileCount counts[kFiles];
std::size_t fileCount = 0;

const tSettings& settings() {
  static const tSettings read = [] {
    tSettings s;
    const char* call = ::getenv("TRAWL_FAIL_CALL");
    if (call == nullptr) return s;
    for (int c = 0; c < kNone; ++c) {
      if (::strcmp(call, kCallNames[c]) == 0) s.call = static_cast<tCall>(c);
    }
    if (const char* at = ::getenv("TRAWL_FAIL_AT")) {
      s.at = ::strtoul(at, nullptr, 10);
    }
    if (const char* pattern = ::getenv("TRAWL_FAIL_FILE")) s.pattern = pattern;
    if (const char* error = ::getenv("TRAWL_FAIL_ERRNO")) {
      if (::strcmp(error, "EFBIG") == 0) s.error = EFBIG;
      if (::strcmp(error, "EIO") == 0) s.error = EIO;
    }
    s.log = ::getenv("TRAWL_FAIL_LOG");
    return s;
  }();
  return read;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

ssize_t realWrite(int fd, const void* data, size_t n) {
  static const auto f = real<ssize_t (*)(int, const void*, size_t)>("write");
  return f(fd, data, n);
}

void logFailure(tCall call, const char* name) {
  const tSettings& s = settings();
  if (s.log == nullptr) return;
  static const auto openReal = real<int (*)(const char*, int, ...)>("open");
  static const auto closeReal = real<int (*)(int)>("close");
  const int fd =
      openReal(s.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[kNameBytes + 64];
  const int n = ::snprintf(line, sizeof line, "%s %lu %s %s\n",
                           kCallNames[call], s.at, name, ::strerror(s.error));
  if (n > 0) realWrite(fd, line, static_cast<size_t>(n));
  closeReal(fd);
}

// Whether this call, of kind call on the file named name, is the one to
// fail; counts it.
bool failsNamed(tCall call, const char* name) {
  const tSettings& s = settings();
  if (s.call != call || s.at == 0) return false;
  const char* slash = ::strrchr(name, '/');
  const char* last = slash != nullptr && slash[1] != '\0' ? slash + 1 : name;
  if (::fnmatch(s.pattern, last, 0) != 0) return false;
  while (busy.test_and_set(std::memory_order_acquire)) {
  }
  std::size_t f = 0;
  while (f < fileCount && ::strcmp(counts[f].name, name) != 0) ++f;
  if (f == fileCount && fileCount < kFiles) {
    ::snprintf(counts[f].name, kNameBytes, "%s", name);
    counts[f].calls = 0;
    ++fileCount;
  }
  const bool fails = f < kFiles && ++counts[f].calls == s.at;
  busy.clear(std::memory_order_release);
  if (fails) logFailure(call, name);
  return fails;
}

bool failsAt(tCall call, int fd) {
  if (settings().call != call) return false;
  char link[64], name[kNameBytes];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, name, sizeof name - 1);
  if (n < 0) return false;
  name[n] = '\0';
  return failsNamed(call, name);
}

int failWith() {
  errno = settings().error;
  return -1;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t n) {
  if (failsAt(kWrite, fd)) return failWith();
  return realWrite(fd, data, n);
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
  static const auto f =
      real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (failsAt(kPwrite, fd)) return failWith();
  return f(fd, data, n, at);
}

ssize_t pwrite64(int fd, const void* data, size_t n, off64_t at) {
  static const auto f =
      real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (failsAt(kPwrite, fd)) return failWith();
  return f(fd, data, n, at);
}

ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt,
                        size_t n, unsigned flags) {
  static const auto f =
      real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>(
          "copy_file_range");
  if (failsAt(kCopyFileRange, out)) return failWith();
  return f(in, inAt, out, outAt, n, flags);
}

int fsync(int fd) {
  static const auto f = real<int (*)(int)>("fsync");
  if (failsAt(kFsync, fd)) return failWith();
  return f(fd);
}

int fdatasync(int fd) {
  static const auto f = real<int (*)(int)>("fdatasync");
  if (failsAt(kFdatasync, fd)) return failWith();
  return f(fd);
}

int fchmod(int fd, mode_t mode) {
  static const auto f = real<int (*)(int, mode_t)>("fchmod");
  if (failsAt(kFchmod, fd)) return failWith();
  return f(fd, mode);
}

int rename(const char* from, const char* to) {
  static const auto f = real<int (*)(const char*, const char*)>("rename");
  if (failsNamed(kRename, from)) return failWith();
  return f(from, to);
}

int link(const char* from, const char* to) {
  static const auto f = real<int (*)(const char*, const char*)>("link");
  if (failsNamed(kLink, from)) return failWith();
  return f(from, to);
}

int close(int fd) {
  static const auto f = real<int (*)(int)>("close");
  const bool fails = failsAt(kClose, fd);
  const int closed = f(fd);
  if (fails) return failWith();
  return closed;
}

// A file that cannot be made, as in a directory full of entries or where
// no write is allowed.
int mkostemp(char* name, int flags) {
  static const auto f = real<int (*)(char*, int)>("mkostemp");
  if (failsNamed(kMkostemp, name)) return failWith();
  return f(name, flags);
}

int mkostemp64(char* name, int flags) {
  static const auto f = real<int (*)(char*, int)>("mkostemp64");
  if (failsNamed(kMkostemp, name)) return failWith();
  return f(name, flags);
}

}  // extern "C"
