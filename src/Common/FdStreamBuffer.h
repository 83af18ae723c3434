// An output stream buffer over a file descriptor that remembers why a write
// failed.
#ifndef COMMON_FDSTREAMBUFFER_H_
#define COMMON_FDSTREAMBUFFER_H_

#include <streambuf>

class FdStreamBuffer : public std::streambuf {
 public:
  // fd stays the caller's.
  explicit FdStreamBuffer(int fd);
  ~FdStreamBuffer() override;
  FdStreamBuffer(const FdStreamBuffer&) = delete;
  FdStreamBuffer& operator=(const FdStreamBuffer&) = delete;

  // The errno of the first write that failed, or 0. After one fails nothing
  // more is written, and the stream over this buffer goes bad.
  int error() const { return failure; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool writeAll(const char* from, std::size_t n);
  bool drain();

  int descriptor;
  int failure = 0;
  char buffer[1 << 14];
};

#endif  // COMMON_FDSTREAMBUFFER_H_
