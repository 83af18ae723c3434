#include "Tokenizers/StemCache.h"

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace {

// A stand-in stemmer whose stem tells every token apart, lengthens a word
// that ends in s, as Lovins may lengthen some, and counts its calls.
struct CountingStemmer {
  void operator()(std::string& word) {
    ++calls;
    const bool longer = !word.empty() && word.back() == 's';
    word.assign(word.rbegin(), word.rend());
    if (longer) word += '!';
  }
  int calls = 0;
};

std::string expectedStem(std::string word) {
  CountingStemmer stemmer;
  stemmer(word);
  return word;
}

// Four slots for hundreds of tokens: every slot is taken over again and
// again, by tokens that differ from the last in one byte or in length.
TEST(StemCacheTest, EvictedAndCollidingTokensGetTheirOwnStems) {
  std::vector<std::string> tokens;
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; b += 5) {
      tokens.push_back({a, b});
      tokens.push_back({a, b, 's'});
      tokens.push_back({b, a});
    }
  }
  tokens.push_back(std::string(StemCache::kLongestToken, 'q'));
  StemCache cache(4);
  CountingStemmer stemmer;
  std::string stem = "stale";
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::string& token : tokens) {
      cache.stemInto(token, stem, stemmer);
      ASSERT_EQ(stem, expectedStem(token)) << token << ", pass " << pass;
    }
  }
  // Viewed where it is kept, after the slots have been swapped or taken
  // over, each stem is still the token's own.
  StemCache viewed(4);
  std::string scratch;
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::string& token : tokens) {
      const std::string_view view = viewed.stemOf(token, scratch, stemmer);
      ASSERT_EQ(view, expectedStem(token)) << token << ", pass " << pass;
    }
  }
}

// Mapping its pages ahead changes none of its slots: those kept stay kept,
// the others empty.
TEST(StemCacheTest, APreparedCacheKeepsWhatItHeld) {
  StemCache cache;
  CountingStemmer stemmer;
  std::string stem;
  cache.stemInto("kept", stem, stemmer);
  cache.prepareForWrites();
  cache.stemInto("kept", stem, stemmer);
  EXPECT_EQ(stem, expectedStem("kept"));
  EXPECT_EQ(stemmer.calls, 1);
  cache.stemInto("fresh", stem, stemmer);
  EXPECT_EQ(stem, expectedStem("fresh"));
  EXPECT_EQ(stemmer.calls, 2);
  StemCache prepared;
  prepared.prepareForWrites();
  prepared.stemInto("kept", stem, stemmer);
  EXPECT_EQ(stem, expectedStem("kept"));
  EXPECT_EQ(stemmer.calls, 3);
}

TEST(StemCacheTest, StemsOnceAndNeverKeepsLongTokensOrStems) {
  StemCache cache;
  CountingStemmer stemmer;
  std::string stem;
  const std::string kept(StemCache::kLongestToken, 'k');
  const std::string tooLong(StemCache::kLongestToken + 1, 'l');
  const std::string stemTooLong(StemCache::kLongestStem, 's');
  for (int i = 0; i < 3; ++i) {
    cache.stemInto("words", stem, stemmer);
    EXPECT_EQ(stem, "sdrow!");
    cache.stemInto(kept, stem, stemmer);
    EXPECT_EQ(stem, kept);
    cache.stemInto(tooLong, stem, stemmer);
    EXPECT_EQ(stem, tooLong);
    cache.stemInto(stemTooLong, stem, stemmer);
    EXPECT_EQ(stem, stemTooLong + "!");
    cache.stemInto("", stem, stemmer);
    EXPECT_EQ(stem, "");
  }
  // "words" and kept once each; the others every time.
  EXPECT_EQ(stemmer.calls, 2 + 3 * 3);
}

}  // namespace
