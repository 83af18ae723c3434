#include "web/ValidText.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

TEST(ValidTextTest, AcceptsOnlyWellFormedPrintableUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"vector space <b>&amp;", true},
      {"tab\there", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x9f", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the last code point
      {std::string("a\0b", 3), false},
      {"line\nbreak", false},
      {"bell\a", false},
      {"del\x7f", false},
      {"\xc2\x85", false},          // NEL, a C1 control
      {"caf\xe9", false},           // Latin-1
      {"\xc3", false},              // cut short
      {"\xe2\x82", false},          // cut short
      {"\x80", false},              // continuation without a lead
      {"\xc0\xbc", false},          // overlong '<'
      {"\xe0\x80\xbc", false},      // overlong '<'
      {"\xf0\x80\x80\xbc", false},  // overlong '<'
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false},  // lead byte never used
      {"\xe2\x28\xa1", false}};     // bad second byte
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(isValidText(text), valid);
  }
}
