/*
 * Checks the decoding of form fields: formDecode on single strings, then formValue, which looks up
 * a field in a whole query and decodes what it finds.
 */
#include "web/FormData.h"

#include <optional>
#include <string>
#include <utility>

#include "gtest/gtest.h"

TEST(FormDataTest, DecodesAsBrowsersEncode) {
  // A '%' without two hex digits after it stays as it is: in "%%41" the first is kept and "%41"
  // becomes "A".
  const std::pair<const char*, std::string> cases[] = {
      {"vector+space", "vector space"},
      {"a%2Bb%26c%3Dd", "a+b&c=d"},
      {"%3Cimg+src%3Dx%3E%22%27", "<img src=x>\"'"},
      {"%e2%82%ac%E2%82%AC", "\xe2\x82\xac\xe2\x82\xac"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%2", "%zz%2"},
      {"%%41", "%A"},
      {"%00", std::string(1, '\0')},
      {"", ""}};
  for (const auto& [encoded, decoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(formDecode(encoded), decoded);
  }
}

TEST(FormDataTest, FindsTheFirstFieldOfAName) {
  // Fields are split at the raw '=' before decoding, so "x%3Dy=1" is named "x=y", not "x". A field
  // without '=' is present but empty, unlike an absent one.
  const char* query = "m=all&q=vector+space&q=second&x%3Dy=1&&flag&e=";
  EXPECT_EQ(formValue(query, "q"), "vector space");
  EXPECT_EQ(formValue(query, "m"), "all");
  EXPECT_EQ(formValue(query, "x=y"), "1");
  EXPECT_EQ(formValue(query, "flag"), "");
  EXPECT_EQ(formValue(query, "e"), "");
  EXPECT_EQ(formValue(query, "absent"), std::nullopt);
  EXPECT_EQ(formValue(query, "x"), std::nullopt);
  EXPECT_EQ(formValue("", "q"), std::nullopt);
  // The value keeps every '=' after the first.
  EXPECT_EQ(formValue("q=a=b", "q"), "a=b");
}
