// A regular file opened for reading, read through an std::istream.
#ifndef COMMON_INPUTFILE_H_
#define COMMON_INPUTFILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>

class InputFile {
 public:
  enum class Status { kOpen, kMissing, kDirectory, kNotRegular, kUnreadable };

  // Is given, in order, every byte the stream reads.
  class tObserver {
   public:
    tObserver() = default;
    tObserver(const tObserver&) = delete;
    tObserver& operator=(const tObserver&) = delete;
    virtual ~tObserver() = default;
    virtual void read(const char* bytes, std::size_t n) = 0;
  };

  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens path, following links unless followLinks is false (a link is then
  // kNotRegular), only if it names a regular file: anything else (a FIFO, a
  // device) is never opened, so opening cannot block or touch a device.
  // Closes what was open before.
  Status open(const std::string& path, bool followLinks = true);
  void close();

  // Reads the open file from where it stands; fails at once when none is.
  // A read that fails ends the text and sets the stream's badbit, so that a
  // document cut short is not taken for a whole one.
  std::istream& stream() { return in; }
  // The open file's descriptor, -1 when none is open; stays the file's.
  int descriptor() const { return fd; }
  // The open file's status, taken from its descriptor once it was open and
  // before any of it was read. Meaningless when none is open.
  const struct stat& status() const { return info; }
  // Gives observer, when not null, every byte the stream reads from now
  // until the file is closed: set before the stream's first read, once it
  // has read to the end, exactly the text it gave. The observer stays the
  // caller's and must live until then.
  void observeReads(tObserver* observer) { buffer.observe(observer); }

 private:
  class FdBuffer : public std::streambuf {
   public:
    FdBuffer(const int* descriptor, const struct stat* status,
             std::istream* reader)
        : fd(descriptor), info(status), owner(reader) {}
    void reset() {
      setg(nullptr, nullptr, nullptr);
      consumed = 0;
      ended = false;
      observer = nullptr;
    }
    void observe(tObserver* to) { observer = to; }

   protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;

   private:
    // Reads up to n bytes; 0 at the end, or after a read error, which marks
    // the stream bad.
    std::streamsize readSome(char* to, std::streamsize n);

    const int* fd;  // The owner's descriptor; lives as long as the owner.
    const struct stat* info;        // The owner's status of the open file.
    std::istream* owner;            // The stream reading through this buffer.
    tObserver* observer = nullptr;  // Given every byte read; borrowed.
    off_t consumed = 0;             // Bytes read since the file was opened.
    bool ended = false;             // A read found the end: none more is made.
    char buffer[4096];
  };

  int fd = -1;
  struct stat info = {};
  FdBuffer buffer;
  std::istream in;
};

#endif  // COMMON_INPUTFILE_H_
