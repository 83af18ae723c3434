#include "Engine/Postings.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

#include "Engine/PostingList.h"

namespace {

using tEntries = std::vector<std::pair<UINT, UINT>>;

tEntries entriesOf(const tPostings& postings) {
  tEntries entries;
  for (const tPosting& posting : postings) {
    entries.emplace_back(posting.docID, posting.termCount);
  }
  return entries;
}

TEST(EnginePostingsTest, AddOccurrenceKeepsAscendingDocIDsInAnyOrder) {
  // Appending is the fast path; documents indexed again arrive out of order.
  tPostings postings;
  const std::pair<UINT, bool> steps[] = {
      {4, true},  {4, false}, {9, true}, {1, true},  {6, true},
      {1, false}, {6, false}, {0, true}, {9, false}, {4, false}};
  for (const auto& [docID, first] : steps) {
    SCOPED_TRACE(docID);
    EXPECT_EQ(postings.addOccurrence(docID), first);
  }
  EXPECT_EQ(entriesOf(postings),
            (tEntries{{0, 1}, {1, 2}, {4, 3}, {6, 2}, {9, 2}}));
  EXPECT_EQ(postings.size(), 5u);
}

TEST(EnginePostingsTest, AddOccurrencesCountsManyAtOnce) {
  tPostings postings;
  EXPECT_TRUE(postings.addOccurrences(5, 3));
  EXPECT_FALSE(postings.addOccurrences(5, 2));
  EXPECT_TRUE(postings.addOccurrences(2, 4));  // Below the highest.
  EXPECT_FALSE(postings.addOccurrence(2));
  EXPECT_EQ(entriesOf(postings), (tEntries{{2, 5}, {5, 5}}));
}

TEST(EnginePostingsTest, GrowsCopiesAndMovesWhole) {
  tPostings postings;
  tEntries expected;
  for (UINT d = 0; d < 5000; d += 2) {
    postings.addOccurrences(d, d % 7 + 1);
    expected.emplace_back(d, d % 7 + 1);
  }
  tPostings copy(postings);
  copy.erase(0);
  EXPECT_EQ(entriesOf(postings), expected);
  tPostings assigned;
  assigned.set(1, 1);
  assigned = postings;
  EXPECT_EQ(entriesOf(assigned), expected);
  const tPostings moved(std::move(assigned));
  EXPECT_EQ(entriesOf(moved), expected);
  EXPECT_EQ(entriesOf(copy), tEntries(expected.begin() + 1, expected.end()));
}

TEST(EnginePostingsTest, SetReplacesEraseRemovesFindLooksUp) {
  tPostings postings;
  postings.set(5, 2);
  postings.set(2, 7);
  postings.set(8, 1);
  postings.set(5, 4);  // Replaces, never adds a second entry.
  EXPECT_EQ(entriesOf(postings), (tEntries{{2, 7}, {5, 4}, {8, 1}}));

  postings.erase(3);  // Absent: nothing happens.
  postings.erase(8);
  postings.erase(2);
  EXPECT_EQ(entriesOf(postings), (tEntries{{5, 4}}));

  ASSERT_NE(postings.find(5), nullptr);
  EXPECT_EQ(postings.find(5)->termCount, 4u);
  EXPECT_TRUE(postings.hasKey(5));
  for (const UINT absent : {0u, 2u, 4u, 6u, 8u}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(postings.find(absent), nullptr);
    EXPECT_FALSE(postings.hasKey(absent));
  }

  postings.erase(5);
  EXPECT_TRUE(postings.empty());
  EXPECT_EQ(postings.find(5), nullptr);
}

TEST(EnginePostingsTest, RestoreOrderSortsAndKeepsTheLastOfEqualDocIDs) {
  const std::pair<tEntries, tEntries> cases[] = {
      {{}, {}},
      {{{1, 1}, {3, 2}}, {{1, 1}, {3, 2}}},
      {{{3, 1}, {1, 2}, {2, 3}}, {{1, 2}, {2, 3}, {3, 1}}},
      {{{2, 1}, {2, 5}}, {{2, 5}}},
      {{{7, 1}, {3, 1}, {7, 2}, {3, 9}, {7, 3}, {0, 4}},
       {{0, 4}, {3, 9}, {7, 3}}},
      // Already ascending but for one repeat at the end.
      {{{1, 1}, {2, 1}, {4, 1}, {4, 6}}, {{1, 1}, {2, 1}, {4, 6}}}};
  for (const auto& [appended, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(appended));
    tPostings postings;
    for (const auto& [docID, termCount] : appended) {
      postings.appendUnordered(docID, termCount);
    }
    postings.restoreOrder();
    EXPECT_EQ(entriesOf(postings), expected);
    EXPECT_EQ(postings.size(), expected.size());
  }
}

TEST(EnginePostingsTest, CrossesBetweenOneEntryAndAnArrayIntact) {
  // One entry is kept in place of an array: every way into and out of that
  // state must carry the entries across.
  const tEntries lists[] = {
      {}, {{3, 2}}, {{3, 2}, {8, 1}}, {{0, 1}, {1, 4}, {9, 9}}};
  for (const tEntries& before : lists) {
    for (const tEntries& after : lists) {
      SCOPED_TRACE(testing::PrintToString(before) + " then " +
                   testing::PrintToString(after));
      tPostings postings;
      for (const auto& [docID, termCount] : before) {
        postings.set(docID, termCount);
      }
      std::vector<tPosting> replacement;
      for (const auto& [docID, termCount] : after) {
        replacement.push_back({docID, termCount});
      }
      postings.assign(replacement.data(),
                      replacement.data() + replacement.size());
      EXPECT_EQ(entriesOf(postings), after);
      const tPostings copy(postings);
      tPostings moved(std::move(postings));
      EXPECT_EQ(entriesOf(copy), after);
      EXPECT_EQ(entriesOf(moved), after);
      EXPECT_TRUE(postings.empty());
      // Left empty, the moved-from map still takes entries.
      postings.addOccurrence(5);
      EXPECT_EQ(entriesOf(postings), (tEntries{{5, 1}}));
      moved.addOccurrences(10, 2);
      tEntries grown = after;
      grown.emplace_back(10, 2);
      EXPECT_EQ(entriesOf(moved), grown);
    }
  }
}

TEST(EnginePostingsTest, ShrinksToOneEntryAndGrowsAgain) {
  tPostings postings;
  postings.addOccurrence(4);
  ASSERT_NE(postings.find(4), nullptr);
  EXPECT_EQ(postings.find(4)->termCount, 1u);
  postings.addOccurrence(2);  // Before the one entry: it moves up.
  postings.erase(4);
  postings.erase(2);
  postings.addOccurrences(7, 3);
  EXPECT_EQ(entriesOf(postings), (tEntries{{7, 3}}));
  postings.clear();
  postings.appendUnordered(6, 1);
  postings.appendUnordered(1, 2);
  postings.restoreOrder();
  EXPECT_EQ(entriesOf(postings), (tEntries{{1, 2}, {6, 1}}));
}

TEST(EnginePostingsTest, BorrowedEntriesChangeInPlaceUntilTheyOutgrowIt) {
  tPosting lent[] = {{1, 1}, {4, 2}, {6, 3}, {9, 9}};
  tPostings postings;
  postings.set(2, 2);  // An array of its own first, which borrow() frees.
  postings.set(3, 3);
  postings.borrow(lent, 3);
  EXPECT_EQ(entriesOf(postings), (tEntries{{1, 1}, {4, 2}, {6, 3}}));
  postings.erase(4);
  EXPECT_TRUE(postings.addOccurrences(8, 5));  // Back to three: in place.
  EXPECT_EQ(lent[2].docID, 8u);
  EXPECT_EQ(lent[3].docID, 9u);  // Beyond the three lent: untouched.
  const tPostings copy(postings);
  EXPECT_TRUE(postings.addOccurrence(10));  // A fourth: moves out.
  lent[0] = {0, 7};
  EXPECT_EQ(entriesOf(postings), (tEntries{{1, 1}, {6, 3}, {8, 5}, {10, 1}}));
  EXPECT_EQ(entriesOf(copy), (tEntries{{1, 1}, {6, 3}, {8, 5}}));
  EXPECT_EQ(lent[3].docID, 9u);
}

// Many maps growing side by side through the arena's sizes and beyond keep
// their own entries: an outgrown array goes to the next map to reach its
// size, never while in use, and one lent from elsewhere is never taken over.
TEST(EnginePostingsTest, MapsGrowingInAnArenaKeepTheirOwnEntries) {
  tPostingArena arena;
  tPosting lent[] = {{1, 1}, {2, 2}, {3, 3}, {99, 99}};
  std::vector<tPostings> maps(40);
  maps[0].borrow(lent, 3);
  std::vector<tEntries> expected(maps.size());
  expected[0] = {{1, 1}, {2, 2}, {3, 3}};
  for (UINT docID = 10; docID < 700; ++docID) {
    for (std::size_t m = 0; m < maps.size(); ++m) {
      // Map m gains a posting in every (m + 1)th document: some grow far
      // past the arena's sizes, some stay in them.
      if (docID % (m + 1) != 0) continue;
      EXPECT_TRUE(maps[m].addPending(1, arena));
      EXPECT_FALSE(maps[m].addPending(2, arena));
      EXPECT_TRUE(maps[m].settlePending(docID));
      expected[m].emplace_back(docID, 3);
    }
  }
  for (std::size_t m = 0; m < maps.size(); ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(entriesOf(maps[m]), expected[m]);
  }
  // The lender's entries are as it lent them.
  EXPECT_EQ(lent[0].docID, 1u);
  EXPECT_EQ(lent[2].termCount, 3u);
  EXPECT_EQ(lent[3].docID, 99u);
  // Dropped, a pending document leaves the map as it was.
  EXPECT_TRUE(maps[1].addPending(4, arena));
  maps[1].dropPending();
  EXPECT_EQ(entriesOf(maps[1]), expected[1]);
  maps.clear();
}

}  // namespace

// Every start a caller may pass (at or before the answer) and every docID,
// present or not, below, between and beyond the entries: the answer is the
// plain binary search's.
TEST(EnginePostingsTest, SeekFindsWhatALowerBoundFindsFromAnyValidStart) {
  std::vector<tPosting> entries;
  for (UINT d = 3; d < 400; d += 1 + d % 7) entries.push_back({d, 1});
  const tPostingList list(entries.data(), static_cast<UINT>(entries.size()));
  for (UINT docID = 0; docID < 410; ++docID) {
    const tPosting* expected = std::lower_bound(
        list.begin(), list.end(), docID,
        [](const tPosting& p, UINT id) { return p.docID < id; });
    for (const tPosting* from = list.begin(); from <= expected; ++from) {
      ASSERT_EQ(list.seek(from, docID), expected)
          << "docID " << docID << " from " << (from - list.begin());
    }
  }
  EXPECT_EQ(tPostingList().seek(nullptr, 5), nullptr);
}
