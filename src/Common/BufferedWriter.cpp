#include "Common/BufferedWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "Common/BlockChecksums.h"

BufferedWriter::BufferedWriter(int fd, bool writeback)
    : descriptor(fd), buffer(new char[kSize]), startsWriteback(writeback) {}

bool BufferedWriter::finish() {
  flush();
  return ok;
}

void BufferedWriter::putSlowly(const char* from, std::size_t n) {
  while (n > 0) {
    if (used == kSize) flush();
    const std::size_t part = std::min(n, kSize - used);
    std::memcpy(buffer.get() + used, from, part);
    used += part;
    from += part;
    n -= part;
  }
}

void BufferedWriter::flush() {
  const char* from = buffer.get();
  if (ok && checksums != nullptr) checksums->add(from, used);
  while (ok && used > 0) {
    const ssize_t wrote = ::write(descriptor, from, used);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    from += wrote;
    used -= static_cast<std::size_t>(wrote);
    written += static_cast<std::size_t>(wrote);
  }
  lost += used;
  used = 0;
  if (ok && startsWriteback && written - writtenBack >= kWritebackEvery) {
    // Only a hint: where it fails, the sync at the end writes it all.
    ::sync_file_range(descriptor, static_cast<off_t>(writtenBack),
                      static_cast<off_t>(written - writtenBack),
                      SYNC_FILE_RANGE_WRITE);
    writtenBack = written;
  }
}
