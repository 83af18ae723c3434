#include "Engine/TermIndex.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Terms of every length near where an entry stops holding its term's bytes
// and points to them instead, and enough of them to fill many blocks.
std::vector<std::string> mixedTerms() {
  std::vector<std::string> terms;
  for (const std::size_t length :
       {0, 1, 3, 4, 5, 7, 8, 11, 12, 13, 20, 511, 512, 513, 520, 5000}) {
    for (char c = 'a'; c <= 'c'; ++c) terms.push_back(std::string(length, c));
  }
  terms.erase(terms.begin() + 1, terms.begin() + 3);  // One empty term.
  for (int i = 0; i < 20000; ++i) terms.push_back("t" + std::to_string(i));
  return terms;
}

TEST(EngineTermIndexTest, KeepsEveryTermsBytesAndPostingsApart) {
  const std::vector<std::string> terms = mixedTerms();
  tTermIndex index;
  for (UINT i = 0; i < terms.size(); ++i) index.enter(terms[i]).set(i, i + 1);
  ASSERT_EQ(index.size(), terms.size());
  for (UINT i = 0; i < terms.size(); ++i) {
    SCOPED_TRACE(terms[i].substr(0, 16) + " of " +
                 std::to_string(terms[i].size()));
    const tPostings* postings = index.find(terms[i]);
    ASSERT_NE(postings, nullptr);
    EXPECT_EQ(postings, &index.enter(terms[i]));  // Found, not entered anew.
    ASSERT_EQ(postings->size(), 1u);
    EXPECT_EQ(postings->begin()->docID, i);
    EXPECT_EQ(postings->begin()->termCount, i + 1);
  }
  EXPECT_EQ(index.size(), terms.size());
  EXPECT_EQ(index.find("absent"), nullptr);

  std::vector<std::string> sorted = terms;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> ordered;
  for (const tTermIndex::tEntry* entry : index.inOrder()) {
    ordered.emplace_back(entry->term());
  }
  EXPECT_EQ(ordered, sorted);

  std::multiset<std::string> visited;
  index.forEach(
      [&](tTermIndex::tEntry& entry) { visited.emplace(entry.term()); });
  EXPECT_EQ(visited, std::multiset<std::string>(terms.begin(), terms.end()));

  // Without its lookup table the index finds and enters terms as before.
  index.releaseLookup();
  for (UINT i = 0; i < terms.size(); ++i) {
    const tPostings* postings = index.find(terms[i]);
    ASSERT_NE(postings, nullptr);
    ASSERT_EQ(postings->size(), 1u);
    EXPECT_EQ(postings->begin()->docID, i);
  }
  index.releaseLookup();
  index.enter("new").set(1, 1);
  EXPECT_EQ(index.size(), terms.size() + 1);
  EXPECT_NE(index.find("new"), nullptr);
  index.releaseLookup();
  index.countInDocument(terms[5]);
  index.countInDocument("newer");
  index.addDocument(7, nullptr);
  EXPECT_EQ(index.size(), terms.size() + 2);
  EXPECT_EQ(index.find(terms[5])->size(), 2u);
  EXPECT_EQ(index.find("newer")->size(), 1u);

  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find(terms[0]), nullptr);
}

// Terms over a few bytes, high ones among them, many the prefix of others
// and many sharing long beginnings, in byte order however they were entered,
// and when more come after an ordering.
TEST(EngineTermIndexTest, OrdersTermsAsUnsignedBytesWhateverTheirNumber) {
  std::mt19937 random(17);
  const char alphabet[] = {'a', 'b', '\x7f', '\x80', '\xff', '0'};
  std::set<std::string> all;
  tTermIndex index;
  for (const int round : {3000, 20, 5000}) {
    for (int i = 0; i < round; ++i) {
      std::string term(i % 7 == 0 ? 70 : 0, 'a');  // Past the radix depth.
      const int length = std::uniform_int_distribution<int>(1, 12)(random);
      for (int k = 0; k < length; ++k) {
        term += alphabet[std::uniform_int_distribution<int>(0, 5)(random)];
      }
      if (all.insert(term).second) index.enter(term);
    }
    std::vector<std::string> ordered;
    for (const tTermIndex::tEntry* entry : index.inOrder()) {
      ordered.emplace_back(entry->term());
    }
    EXPECT_TRUE(
        std::equal(ordered.begin(), ordered.end(), all.begin(), all.end()));
  }
}

}  // namespace
