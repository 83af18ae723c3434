/*
 * Gathers stream output in a fixed buffer and writes it to a descriptor, retrying after signals
 * and partial writes. overflow(), xsputn() and sync() all empty the buffer through drain(), and
 * the first error, kept in failure, stops later writes.
 */
#include "Common/FdStreamBuffer.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

FdStreamBuffer::FdStreamBuffer(int fd) : descriptor(fd) {
  setp(buffer, buffer + sizeof buffer);
}

FdStreamBuffer::~FdStreamBuffer() { drain(); }

bool FdStreamBuffer::writeAll(const char* from, std::size_t n) {
  while (n > 0 && failure == 0) {
    const ssize_t wrote = ::write(descriptor, from, n);
    if (wrote > 0) {
      from += wrote;
      n -= static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EAGAIN) {
      // A descriptor inherited non-blocking: wait for room, as a blocking
      // one would.
      struct pollfd ready = {descriptor, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) failure = errno;
    } else if (wrote == 0 || errno != EINTR) {
      // A write of 0 bytes sets no errno, so EIO is recorded: failure must be nonzero to end the
      // loop.
      failure = wrote == 0 ? EIO : errno;
    }
  }
  return failure == 0;
}

bool FdStreamBuffer::drain() {
  const bool ok = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // Emptied even after a failed write: bytes not written are dropped, not tried again.
  setp(buffer, buffer + sizeof buffer);
  return ok;
}

FdStreamBuffer::int_type FdStreamBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FdStreamBuffer::xsputn(const char* s, std::streamsize n) {
  if (failure != 0) return 0;
  if (n <= epptr() - pptr()) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // What is buffered goes out first, to keep the order; then s is written from where it lies, not
  // copied.
  if (!drain() || !writeAll(s, static_cast<std::size_t>(n))) return 0;
  return n;
}

int FdStreamBuffer::sync() { return drain() ? 0 : -1; }
