#include "Common/BufferedWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>

#include "Common/BlockChecksums.h"

BufferedWriter::BufferedWriter(int fd, bool writeback)
    : descriptor(fd), buffer(new char[kSize]), startsWriteback(writeback) {}

bool BufferedWriter::finish() {
  flush();
  return ok;
}

bool BufferedWriter::copy(int from, std::uint64_t at, std::uint64_t n) {
  assert(checksums == nullptr);
  flush();
  auto offset = static_cast<off_t>(at);
  bool byKernel = true;
  std::uint64_t done = 0;
  while (ok && done < n) {
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - done, 1u << 30));
    ssize_t got;
    if (byKernel) {
      got = ::copy_file_range(from, &offset, descriptor, nullptr, part, 0);
      // Not between these files (another file system, an old kernel): the
      // bytes go through here instead.
      if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                      errno == EOPNOTSUPP)) {
        byKernel = false;
        continue;
      }
    } else {
      got = ::pread(from, buffer.get(), std::min(part, kSize), offset);
      if (got > 0) {
        used = static_cast<std::size_t>(got);
        const std::size_t before = written;
        flush();
        got = static_cast<ssize_t>(written - before);
        offset += got;
        if (!ok) break;
        done += static_cast<std::uint64_t>(got);
        continue;
      }
    }
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::uint64_t>(got);
    written += static_cast<std::size_t>(got);
  }
  lost += n - done;
  return ok;
}

void BufferedWriter::putSlowly(const char* from, std::size_t n) {
  // The buffer is filled first, so that every write but the last is of
  // whole buffers; what fills whole buffers more goes out from where it
  // lies, not copied (the lines of a store, made apart, come in megabytes).
  const std::size_t part = kSize - used;
  std::memcpy(buffer.get() + used, from, part);
  used += part;
  flush();
  from += part;
  n -= part;
  const std::size_t whole = n / kSize * kSize;
  writeOut(from, whole);
  std::memcpy(buffer.get(), from + whole, n - whole);
  used = n - whole;
}

void BufferedWriter::flush() {
  writeOut(buffer.get(), used);
  used = 0;
}

void BufferedWriter::writeOut(const char* from, std::size_t n) {
  if (ok && checksums != nullptr) checksums->add(from, n);
  while (ok && n > 0) {
    const ssize_t wrote = ::write(descriptor, from, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    from += wrote;
    n -= static_cast<std::size_t>(wrote);
    written += static_cast<std::size_t>(wrote);
  }
  lost += n;
  if (ok && startsWriteback && written - writtenBack >= kWritebackEvery) {
    // Only a hint: where it fails, the sync at the end writes it all.
    ::sync_file_range(descriptor, static_cast<off_t>(writtenBack),
                      static_cast<off_t>(written - writtenBack),
                      SYNC_FILE_RANGE_WRITE);
    writtenBack = written;
  }
}
