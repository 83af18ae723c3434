/*
 * Checks how source locations and exceptions are worded, and that Map::get() on an absent key ends
 * the process.
 */
#include "Common/TrawlGlobal.h"

#include <sstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

TEST(TrawlGlobalTest, SourceLocationDropsTheExtension) {
  EXPECT_EQ(trawlSourceLocation("Tokenizers/StopWordTokenizer.cpp", 11),
            "Tokenizers/StopWordTokenizer:11");
  EXPECT_EQ(trawlSourceLocation("main.cpp", 7), "main:7");
  // The dot belongs to a directory, so nothing is cut off.
  EXPECT_EQ(trawlSourceLocation("dir.d/file", 3), "dir.d/file:3");
}

TEST(TrawlGlobalTest, ExceptionPrintsItsMessage) {
  const TrawlException e = TRAWL_EXCEPTION("went wrong");
  std::ostringstream out;
  out << e;
  EXPECT_THAT(out.str(), ::testing::MatchesRegex(
                             "trawlException: .*Common/TrawlGlobalTest:[0-9]+ "
                             "went wrong"));
}

TEST(TrawlGlobalDeathTest, GetOfAnAbsentKeyStops) {
  Map<std::string, int> map;
  map["present"] = 1;
  EXPECT_TRUE(map.hasKey("present"));
  EXPECT_FALSE(map.hasKey("absent"));
  EXPECT_EQ(map.get("present"), 1);
  // The statement runs in a child process, whose error output must match the pattern; the
  // parentheses are escaped because it is a regular expression.
  EXPECT_DEATH(map.get("absent"), "hasKey\\(key\\)");
}

}  // namespace
