// The lines of a stored text file, read through one buffer and given out
// only where the blocks they lie in still hold what was recorded of them.
#ifndef ENGINE_CHECKEDLINES_H_
#define ENGINE_CHECKEDLINES_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "Engine/CollectionImage.h"

class tCheckedLines {
 public:
  // fd is the text file, which stays the caller's and must stay open while
  // lines are taken; size is the size it was recorded with and checksums
  // the checksum of each of its blocks then (BlockChecksums).
  tCheckedLines(int fd, std::uint64_t size,
                std::vector<std::uint64_t> checksums);
  // The text file that image mirrors, open at fd. Throws
  // CollectionImage::tFault when the image's checksums do not hold together.
  tCheckedLines(int fd, const CollectionImage& image)
      : tCheckedLines(fd, image.textSize(), image.textChecksums()) {}
  tCheckedLines(const tCheckedLines&) = delete;
  tCheckedLines& operator=(const tCheckedLines&) = delete;

  // Views the bytes of lines in the buffer, valid until the next call, when
  // every block that they and the byte before them lie in was read whole
  // and holds the bytes recorded. False where one does not: the damage is
  // not to be written on, and those lines are to come from elsewhere.
  // Throws CollectionImage::tFault when the bytes are sound but lines are
  // not whole lines there (a line feed before them, unless they start the
  // file, and at their end), or pass the file's end: what gave the lines
  // does not describe this file. Taken in ascending order, each block is
  // read and checked once.
  bool view(tLine lines, std::string_view& bytes);
  // The text file, for another reader of it with a buffer of its own.
  int fd() const { return descriptor; }

 private:
  // Reads and checks blocks from first on, to last at least.
  void load(std::uint64_t first, std::uint64_t last);
  // Reads the n bytes at offset at into to; returns how many it could.
  std::uint64_t readAt(std::uint64_t at, char* to, std::uint64_t n) const;

  int descriptor;
  std::uint64_t size;
  std::uint64_t present;  // Of those bytes, the ones the file holds.
  std::vector<std::uint64_t> checksums;
  std::vector<char> buffer;  // Holds blocks from firstBlock on,
  std::vector<char> sound;   // one flag each: read whole, as recorded.
  std::uint64_t firstBlock = 0;
  std::uint64_t filled = 0;  // Bytes of them in the buffer.
};

#endif  // ENGINE_CHECKEDLINES_H_
