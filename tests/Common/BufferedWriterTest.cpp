#include "Common/BufferedWriter.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

#include "Common/BlockChecksums.h"

namespace {

// What writing through a BufferedWriter into an unlinked temporary file
// leaves in it.
template <class Write>
std::string written(Write write, bool& ok, BlockChecksums* sums = nullptr) {
  FILE* file = ::tmpfile();
  if (file == nullptr) return "no temporary file";
  const int fd = ::fileno(file);
  BufferedWriter out(fd);
  if (sums != nullptr) out.checksumInto(sums);
  write(out);
  ok = out.finish();
  std::string text;
  char chunk[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::fclose(file);
  return text;
}

TEST(BufferedWriterTest, KeepsEveryByteInOrderAcrossTheBuffer) {
  const std::size_t kSize = BufferedWriter::kSize;
  // Puts that fit, that straddle the buffer's end and that exceed it whole.
  const std::string big(2 * kSize + 3, 'b');
  const std::string straddling(100, 's');
  bool ok = false;
  BlockChecksums sums;
  const std::string text = written(
      [&](BufferedWriter& out) {
        for (std::size_t i = 0; i < kSize - 50; ++i) out.put('a');
        out.put(straddling);
        out.put(big);
        out.put(std::string_view("xyz"));
        char* at = out.room(kSize);
        std::memcpy(at, "in place", 8);
        out.advanceTo(at + 8);
        out.put("end", 3);
      },
      ok, &sums);
  const std::string expected = std::string(kSize - 50, 'a') + straddling + big +
                               "xyz" + "in place" + "end";
  EXPECT_TRUE(ok);
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);  // Not EXPECT_EQ: no 256 KiB message.
  // Checksummed in the file's order, what was written from the buffer and
  // what from where it was put.
  BlockChecksums whole;
  whole.add(expected.data(), expected.size());
  EXPECT_EQ(sums.finish(), whole.finish());
}

TEST(BufferedWriterTest, WritesNothingForNothing) {
  bool ok = false;
  EXPECT_EQ(written([](BufferedWriter&) {}, ok), "");
  EXPECT_TRUE(ok);
}

TEST(BufferedWriterTest, FinishReportsAFailedWrite) {
  // Opened only for reading: every write fails.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  BufferedWriter out(fd);
  out.put("lost", 4);
  EXPECT_FALSE(out.finish());
  ::close(fd);
}

// Regression: a failed write took the bytes it lost off position(), so that
// a store recorded lines at offsets that went back, and died on an assert.
TEST(BufferedWriterTest, CountsTheBytesAFailedWriteLost) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::size_t kSize = BufferedWriter::kSize;
  BufferedWriter out(fd);
  const std::string big(kSize + 7, 'b');
  std::size_t put = 0;
  out.put(big);  // Flushes, and fails.
  put += big.size();
  EXPECT_EQ(out.position(), put);
  out.put('c');
  out.put("de", 2);
  put += 3;
  EXPECT_EQ(out.position(), put);
  char* at = out.room(kSize);  // Flushes again.
  out.advanceTo(at + 5);
  put += 5;
  EXPECT_EQ(out.position(), put);
  EXPECT_FALSE(out.finish());
  EXPECT_EQ(out.position(), put);
  ::close(fd);
}

}  // namespace
