// Checksums of the fixed blocks of a stream of bytes, given in pieces of any
// size.
#ifndef COMMON_BLOCKCHECKSUMS_H_
#define COMMON_BLOCKCHECKSUMS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class BlockChecksums {
 public:
  // 64 KiB: a block's checksum costs 8 bytes, an eight-thousandth of the
  // block, and hashing runs at memory speed from a few KiB on, so the size
  // buys neither space nor time. What it sets is how much a damaged byte
  // makes a reader distrust (one block's lines, written again from
  // elsewhere) and how much a reader must hold to check what it takes: a
  // block at least, and the store's reading window is a whole number of
  // them.
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;

  // The checksum of one block, or of a stream's last, shorter one: XXH3-64.
  static std::uint64_t of(const void* data, std::size_t n);
  // The number of blocks of a stream of size bytes.
  static std::uint64_t blocksFor(std::uint64_t size) {
    return size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0);
  }

  BlockChecksums();
  BlockChecksums(const BlockChecksums&) = delete;
  BlockChecksums& operator=(const BlockChecksums&) = delete;
  ~BlockChecksums();

  // The next n bytes of the stream.
  void add(const void* data, std::size_t n);
  // Ends the stream: one checksum per block from its start, the last for
  // what is left after the whole blocks; none for no bytes. What add() is
  // given afterwards starts another block.
  std::vector<std::uint64_t> finish();

 private:
  struct tState;
  std::unique_ptr<tState> state;  // Of the block being added to.
  std::size_t inBlock = 0;        // Its bytes so far.
  std::vector<std::uint64_t> sums;
};

#endif  // COMMON_BLOCKCHECKSUMS_H_
