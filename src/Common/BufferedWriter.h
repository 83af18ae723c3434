// Output gathered in a buffer and written to a descriptor when it is full.
#ifndef COMMON_BUFFEREDWRITER_H_
#define COMMON_BUFFEREDWRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

class BlockChecksums;

class BufferedWriter {
 public:
  // The buffer's size. A store holds the collection whole while it writes:
  // a bigger buffer would only add to its peak, not save a measurable write.
  static constexpr std::size_t kSize = 1 << 17;

  // Bytes between the starts of writeback that a writer asks for. At 8 MB
  // a store of the kernel's documentation (5.4 and 3.9 MB) asked for none,
  // and its syncs waited 16.5 ms for all of it; at 1 MB, 11.7 ms.
  static constexpr std::size_t kWritebackEvery = std::size_t{1} << 20;

  // fd stays the caller's and must stay open until finish(). With
  // writeback, the kernel is asked to start writing out what was written
  // every kWritebackEvery bytes, so that a sync at the end waits only for
  // the tail.
  explicit BufferedWriter(int fd, bool writeback = false);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  void put(const void* data, std::size_t n) {
    if (n <= kSize - used) {
      std::memcpy(buffer.get() + used, data, n);
      used += n;
    } else {
      putSlowly(static_cast<const char*>(data), n);
    }
  }
  void put(std::string_view text) { put(text.data(), text.size()); }
  void put(char c) {
    if (used == kSize) flush();
    buffer[used++] = c;
  }

  // Free room for at least n bytes, to be written in place and then handed
  // over with advanceTo(). REQUIRES: n <= kSize.
  char* room(std::size_t n) {
    if (kSize - used < n) flush();
    return buffer.get() + used;
  }
  // Takes the bytes written at room() up to end.
  void advanceTo(const char* end) {
    used = static_cast<std::size_t>(end - buffer.get());
  }

  // Bytes put so far, those lost to a failed write included: callers
  // record where their bytes go, and must not see a failure move it back.
  std::size_t position() const { return written + lost + used; }
  // Every byte written from now on is added to *sums as it is written, from
  // the buffer it is written from. *sums stays the caller's and must outlive
  // the writes.
  void checksumInto(BlockChecksums* sums) { checksums = sums; }

  // Appends the n bytes of the file open at from that start at offset at,
  // copied by the kernel where it can, without passing through this
  // process: bytes that are not checked as they are copied, so only those
  // whose checksums travel with them. REQUIRES: no checksumInto. False, and
  // nothing more written, when the copy failed or the file holds fewer.
  bool copy(int from, std::uint64_t at, std::uint64_t n);

  // Writes out what is left. False when any write failed; after a failure
  // nothing more is written.
  bool finish();

 private:
  void putSlowly(const char* from, std::size_t n);
  void flush();
  // Writes n bytes from from on, checksummed.
  void writeOut(const char* from, std::size_t n);

  int descriptor;
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;
  bool ok = true;
  bool startsWriteback;
  BlockChecksums* checksums = nullptr;
  std::size_t written = 0;      // Bytes handed to the kernel,
  std::size_t writtenBack = 0;  // of which writeback was started for these.
  std::size_t lost = 0;         // Bytes put but not written: a write failed.
};

#endif  // COMMON_BUFFEREDWRITER_H_
