// A store copies a stored text file's lines only where the blocks they lie
// in hold what was recorded of them; elsewhere it writes them anew.
#include "Engine/CheckedLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Common/BlockChecksums.h"
#include "TempDir.h"

namespace {

constexpr std::uint64_t kBlock = BlockChecksums::kBlockSize;

class CheckedLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lines of 1 to 97 bytes, a few longer than a block, to three and a
    // half blocks: lines end at, and straddle, every block's end.
    for (int i = 0; text.size() < 3 * kBlock + kBlock / 2; ++i) {
      const std::size_t at = text.size();
      const std::size_t length = i % 500 == 7 ? kBlock + 3 : 1 + i * 31 % 97;
      text.append(length - 1, static_cast<char>('a' + i % 26));
      text += '\n';
      lines.push_back({at, length});
    }
    ASSERT_TRUE(writeBytes(path, text));
    BlockChecksums sums;
    sums.add(text.data(), text.size());
    checksums = sums.finish();
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { ::close(fd); }

  // The blocks that line and the line feed before it lie in.
  static std::pair<std::uint64_t, std::uint64_t> blocksOf(tLine line) {
    return {(line.at > 0 ? line.at - 1 : 0) / kBlock,
            (line.at + line.bytes - 1) / kBlock};
  }
  void damage(std::uint64_t at) {
    ASSERT_EQ(::pwrite(fd, "#", 1, static_cast<off_t>(at)), 1);
  }

  tTempDir dir{"checked-lines"};
  const std::string path = dir / "collection.col";
  std::string text;
  std::vector<tLine> lines;
  std::vector<std::uint64_t> checksums;
  int fd = -1;
};

TEST_F(CheckedLinesTest, GivesEveryLineOfASoundFileAsItIs) {
  tCheckedLines checked(fd, text.size(), checksums);
  for (const tLine& line : lines) {
    std::string_view bytes;
    ASSERT_TRUE(checked.view(line, bytes)) << line.at;
    ASSERT_EQ(bytes, std::string_view(text).substr(line.at, line.bytes));
  }
  // Runs of lines, and out of order.
  std::string_view bytes;
  ASSERT_TRUE(checked.view({0, text.size()}, bytes));
  EXPECT_TRUE(bytes == text);
  ASSERT_TRUE(checked.view(lines[3], bytes));
  EXPECT_EQ(bytes, std::string_view(text).substr(lines[3].at, lines[3].bytes));
}

// Regression: a store copied the damaged bytes of a text file whose identity
// had not changed into every later store.
TEST_F(CheckedLinesTest, RefusesTheLinesOfADamagedBlockAlone) {
  // A byte in the middle of block 1, and the last byte of block 2, which
  // is a line feed or within a line.
  const std::uint64_t damaged[] = {kBlock + kBlock / 2, 3 * kBlock - 1};
  for (const std::uint64_t at : damaged) damage(at);
  tCheckedLines checked(fd, text.size(), checksums);
  int straddling = 0, refused = 0;
  for (const tLine& line : lines) {
    SCOPED_TRACE(line.at);
    const auto [first, last] = blocksOf(line);
    const bool sound = (first > 2 || last < 1);
    straddling += first != last ? 1 : 0;
    std::string_view bytes;
    ASSERT_EQ(checked.view(line, bytes), sound);
    if (sound) {
      EXPECT_EQ(bytes, std::string_view(text).substr(line.at, line.bytes));
    } else {
      ++refused;
    }
  }
  EXPECT_GE(straddling, 3);
  EXPECT_GT(refused, 0);
  // A run that reaches into a damaged block is refused whole.
  std::string_view bytes;
  EXPECT_FALSE(checked.view({0, text.size()}, bytes));
}

TEST_F(CheckedLinesTest, RefusesWhatTheFileNoLongerHolds) {
  // Cut short within block 2: its lines and those after are not there.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(2 * kBlock + 10)), 0);
  tCheckedLines checked(fd, text.size(), checksums);
  for (const tLine& line : lines) {
    SCOPED_TRACE(line.at);
    std::string_view bytes;
    EXPECT_EQ(checked.view(line, bytes), blocksOf(line).second < 2);
  }
}

TEST_F(CheckedLinesTest, FaultsWhereTheLinesDoNotDescribeTheFile) {
  tCheckedLines checked(fd, text.size(), checksums);
  const tLine line = lines[10];
  const tLine wrong[] = {
      {line.at + 1, line.bytes - 1},  // Not after a line feed.
      {line.at, line.bytes - 1},      // Not up to one.
      {line.at, 0},                   // No line at all.
      {text.size() - 1, 2},           // Past the file's end.
      {text.size() + 5, 1}};
  for (const tLine& run : wrong) {
    SCOPED_TRACE(run.at);
    std::string_view bytes;
    EXPECT_THROW(checked.view(run, bytes), CollectionImage::tFault);
  }
  // Checksums that are not the file's size's.
  checksums.pop_back();
  EXPECT_THROW(tCheckedLines(fd, text.size(), checksums),
               CollectionImage::tFault);
}

}  // namespace
