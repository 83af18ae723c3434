#include "Engine/RunAdditions.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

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

}  // namespace
