/*
 * Checks block checksums against an independent reference: eachBlock() cuts the same bytes at
 * multiples of kBlock and sums each piece by itself, and the streamed result must match it. One
 * test varies how the stream is cut into add() calls, one varies its length, and one feeds the
 * sums through a BufferedWriter and compares them with what is read back from the file. In each,
 * finish() comes after the last byte is added.
 */
#include "Common/BlockChecksums.h"

#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Common/BufferedWriter.h"

namespace {

constexpr std::size_t kBlock = BlockChecksums::kBlockSize;

std::string randomBytes(std::size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(5);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Each block's checksum computed on its own.
std::vector<std::uint64_t> eachBlock(const std::string& bytes) {
  std::vector<std::uint64_t> sums;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    // The last block may be short: with kBlock + 1 bytes the second pass sums a single byte.
    const std::size_t n = std::min(kBlock, bytes.size() - at);
    sums.push_back(BlockChecksums::of(bytes.data() + at, n));
  }
  return sums;
}

TEST(BlockChecksumsTest, PiecesOfAnySizeGiveEachBlocksChecksum) {
  // Three whole blocks and 1234 bytes more, so that a partial last block is checked too.
  const std::string stream = randomBytes(3 * kBlock + 1234);
  // Pieces within a block, across its end, and of whole blocks from a
  // block's start or from within one.
  const std::size_t pieces[] = {1,      7,          4096,      kBlock - 1,
                                kBlock, kBlock + 1, 2 * kBlock};
  for (const std::size_t piece : pieces) {
    SCOPED_TRACE(piece);
    BlockChecksums sums;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      sums.add(stream.data() + at, std::min(piece, stream.size() - at));
    }
    EXPECT_EQ(sums.finish(), eachBlock(stream));
  }
}

TEST(BlockChecksumsTest, CountsBlocksToTheStreamsEnd) {
  const std::size_t sizes[] = {0,      1,          kBlock - 1,
                               kBlock, kBlock + 1, 5 * kBlock};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string stream = randomBytes(size);
    BlockChecksums sums;
    sums.add(stream.data(), stream.size());
    const std::vector<std::uint64_t> got = sums.finish();
    EXPECT_EQ(got.size(), BlockChecksums::blocksFor(size));
    EXPECT_EQ(got, eachBlock(stream));
  }
  // The largest size must round up without overflow; adding kBlock - 1 before dividing would wrap
  // around.
  EXPECT_EQ(BlockChecksums::blocksFor(~std::uint64_t{0}),
            ~std::uint64_t{0} / kBlock + 1);
}

// What a writer checksums is what reached the file, however it was put.
TEST(BlockChecksumsTest, AWriterChecksumsTheBytesItWrites) {
  FILE* file = ::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  BlockChecksums sums;
  BufferedWriter out(fd);
  out.checksumInto(&sums);
  const std::string big = randomBytes(BufferedWriter::kSize * 2 + 17);
  out.put(big);
  for (int i = 0; i < 1000; ++i) out.put('c');
  char* at = out.room(BufferedWriter::kSize);
  std::memcpy(at, "in place", 8);
  // Only the 8 bytes filled in count, not all the room asked for, as the size expected below
  // shows.
  out.advanceTo(at + 8);
  out.put(big.substr(0, 3 * kBlock));
  // Bytes may still be in the buffer until finish(), so it has to come before the file is read
  // back.
  ASSERT_TRUE(out.finish());
  std::string written;
  char chunk[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    written.append(chunk, static_cast<std::size_t>(got));
  }
  ::fclose(file);
  EXPECT_EQ(written.size(), big.size() + 1000 + 8 + 3 * kBlock);
  EXPECT_EQ(sums.finish(), eachBlock(written));
}

}  // namespace
