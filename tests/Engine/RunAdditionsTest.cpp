#include "Engine/RunAdditions.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

#include "Engine/TermCounts.h"
#include "Engine/TestCollection.h"

namespace {

using tEntries = std::vector<std::pair<UINT, UINT>>;

tEntries entriesOf(const tPostings* postings) {
  tEntries entries;
  if (postings == nullptr) return entries;
  for (const tPosting& posting : *postings) {
    entries.emplace_back(posting.docID, posting.termCount);
  }
  return entries;
}

tEntries entriesOf(const std::vector<tPosting>& postings) {
  tEntries entries;
  for (const tPosting& posting : postings) {
    entries.emplace_back(posting.docID, posting.termCount);
  }
  return entries;
}

// Indexes docID from text as the engine does: whatever it held before goes
// first.
void indexAs(tRunAdditions& run, ListTokenizer& tokenizer, UINT docID,
             const std::string& text, UINT storedDocs) {
  std::istringstream in(text);
  tokenizer.setInput(&in);
  UINT count = 0;
  run.gather(&tokenizer, count);
  run.removeDocument(docID, storedDocs);
  run.addDocument(docID);
}

// Three stored documents share the bitset's only word with the run's own:
// a run document indexed twice is none of the stored ones indexed again,
// and a stored one indexed twice loses its first text as a run document
// does.
TEST(RunAdditionsTest, DocumentsIndexedAgainLoseTheirEarlierText) {
  constexpr UINT kStored = 3;
  tRunAdditions run;
  ListTokenizer tokenizer;
  EXPECT_TRUE(run.empty());
  indexAs(run, tokenizer, 3, "x y", kStored);
  indexAs(run, tokenizer, 3, "y z z", kStored);
  indexAs(run, tokenizer, 1, "x w", kStored);
  indexAs(run, tokenizer, 1, "z", kStored);
  indexAs(run, tokenizer, 4, "x", kStored);

  for (UINT docID = 0; docID < 64; ++docID) {
    EXPECT_EQ(run.isReindexed(docID), docID == 1) << docID;
  }
  const std::pair<const char*, tEntries> expected[] = {
      {"w", {}}, {"x", {{4, 1}}}, {"y", {{3, 1}}}, {"z", {{1, 1}, {3, 2}}},
      {"v", {}},
  };
  for (const auto& [term, entries] : expected) {
    SCOPED_TRACE(term);
    EXPECT_EQ(entriesOf(run.find(term)), entries);
  }
  std::vector<std::string> order;
  for (const tTermIndex::tEntry* entry : run.inOrder()) {
    order.emplace_back(entry->term());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"w", "x", "y", "z"}));

  // The stored postings but those of document 1, with the run's.
  const tPosting stored[] = {{0, 5}, {1, 7}, {2, 1}};
  EXPECT_EQ(entriesOf(run.postingsOver(tPostingList(stored, 3), "z")),
            (tEntries{{0, 5}, {1, 1}, {2, 1}, {3, 2}}));
  EXPECT_EQ(entriesOf(run.postingsOver(tPostingList(stored, 3), "v")),
            (tEntries{{0, 5}, {2, 1}}));

  run.clear();
  EXPECT_TRUE(run.empty());
  EXPECT_FALSE(run.isReindexed(1));
  EXPECT_EQ(run.find("z"), nullptr);
}

// Parts merged a range of terms each, the ranges in any order, give the
// order one merge gives: more ranges than one part has terms, a part with
// none, and terms that share long prefixes.
TEST(RunAdditionsTest, PartsMergedInRangesAreInOrder) {
  constexpr unsigned kParts = 4;
  // None in the last part.
  std::vector<std::string> terms;
  for (int i = 0; i < 400; ++i) {
    std::string term = "t" + std::string(i % 7, 'a') + std::to_string(i * 37);
    if (tRunAdditions::partOf(termHash(term), kParts) != kParts - 1) {
      terms.push_back(std::move(term));
    }
  }
  for (const unsigned ranges : {1u, 2u, kParts, 50u, 400u}) {
    SCOPED_TRACE(ranges);
    tRunAdditions serial, ranged;
    serial.setParts(kParts);
    ranged.setParts(kParts);
    for (tRunAdditions* run : {&serial, &ranged}) {
      std::vector<tTermCounts> parts(kParts);
      for (const std::string& term : terms) {
        const std::uint32_t hash = termHash(term);
        parts[tRunAdditions::partOf(hash, kParts)].count(term, hash);
      }
      for (unsigned part = 0; part < kParts; ++part) {
        run->addPart(part, parts[part], 0);
        run->orderPart(part);
      }
    }
    std::vector<std::string> expected, got;
    for (const tTermIndex::tEntry* entry : serial.inOrder()) {
      expected.emplace_back(entry->term());
    }
    ranged.beginMerge(ranges);
    for (unsigned r = ranges; r-- > 0;) ranged.mergeRange(r);
    ranged.endMerge();
    for (const tTermIndex::tEntry* entry : ranged.inOrder()) {
      got.emplace_back(entry->term());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.size(), terms.size());
    EXPECT_GT(terms.size(), 200u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

}  // namespace
