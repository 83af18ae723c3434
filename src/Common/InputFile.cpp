#include "Common/InputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Common/RegularFile.h"

InputFile::InputFile() : buffer(&fd, &info, &in), in(&buffer) {
  in.setstate(std::ios::badbit);
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  buffer.reset();
  in.clear(std::ios::badbit);
}

InputFile::Status InputFile::open(const std::string& path, bool followLinks) {
  close();
  int opened;
  switch (openRegularFile(path, followLinks, opened, info)) {
    case tOpened::kOpen:
      break;
    case tOpened::kMissing:
      return Status::kMissing;
    case tOpened::kDirectory:
      return Status::kDirectory;
    case tOpened::kNotRegular:
      return Status::kNotRegular;
    case tOpened::kUnreadable:
      return Status::kUnreadable;
  }
  fd = opened;
  in.clear();
  return Status::kOpen;
}

InputFile::FdBuffer::int_type InputFile::FdBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (*fd < 0 || ended) return traits_type::eof();
  const std::streamsize got = readSome(buffer, sizeof buffer);
  if (got == 0) return traits_type::eof();
  setg(buffer, buffer, buffer + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize InputFile::FdBuffer::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = 0;
  const std::streamsize buffered =
      std::min<std::streamsize>(n, egptr() - gptr());
  if (buffered > 0) {
    std::memcpy(s, gptr(), static_cast<std::size_t>(buffered));
    gbump(static_cast<int>(buffered));
    done = buffered;
  }
  // Large reads go straight to the caller's memory.
  while (done < n && *fd >= 0 && !ended) {
    const std::streamsize got = readSome(s + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::streamsize InputFile::FdBuffer::readSome(char* to, std::streamsize n) {
  for (;;) {
    const ssize_t got = ::read(*fd, to, static_cast<std::size_t>(n));
    if (got >= 0) {
      // The observer sees the bytes as read, so that a file is not read
      // twice to know whether it changes by the next run.
      if (observer != nullptr) {
        observer->read(to, static_cast<std::size_t>(got));
      }
      consumed += got;
      // A read that comes short exactly where the status taken at opening
      // puts the end has found the end, which saves the read that would
      // return 0. Short anywhere else it tells nothing: a /proc file gives
      // a page at a time and reports size 0, and a read may come short of
      // an error still to be reported. A file that grew before the read
      // reached its old size fills the read past that size and is read on.
      if (got < n && consumed == info->st_size) ended = true;
      return got;
    }
    if (errno != EINTR) break;
  }
  owner->setstate(std::ios::badbit);
  return 0;
}
