#include "Matchers/AnyMatcher.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <queue>
#include <vector>

#include "Engine/SearchEngine.h"

namespace {

// The union's size by marking each document in a bitmap over the docIDs the
// lists span. Costs that span in 64ths plus the postings.
UINT countByBitmap(const std::vector<tPostingList>& lists, UINT lowest,
                   UINT highest) {
  std::vector<std::uint64_t> seen((highest - lowest) / 64 + 1, 0);
  for (const tPostingList& list : lists) {
    for (const tPosting& posting : list) {
      const UINT at = posting.docID - lowest;
      seen[at / 64] |= std::uint64_t{1} << (at % 64);
    }
  }
  UINT count = 0;
  for (const std::uint64_t word : seen) count += std::popcount(word);
  return count;
}

// The union's size by a k-way merge, for lists that span far more docIDs
// than they hold.
UINT countByMerge(const std::vector<tPostingList>& lists) {
  using tCursor =
      std::pair<tPostingList::const_iterator, tPostingList::const_iterator>;
  const auto later = [](const tCursor& a, const tCursor& b) {
    return a.first->docID > b.first->docID;
  };
  std::priority_queue<tCursor, std::vector<tCursor>, decltype(later)> heads(
      later);
  for (const tPostingList& list : lists) heads.push({list.begin(), list.end()});
  UINT count = 0;
  bool any = false;
  UINT last = 0;
  while (!heads.empty()) {
    tCursor head = heads.top();
    heads.pop();
    if (!any || head.first->docID != last) {
      ++count;
      last = head.first->docID;
      any = true;
    }
    if (++head.first != head.second) heads.push(head);
  }
  return count;
}

// The number of distinct documents in the union of the non-empty lists.
UINT countDistinct(std::vector<tPostingList>& lists) {
  // The same term twice is the same list.
  const auto byStart = [](const tPostingList& a, const tPostingList& b) {
    return std::less<>()(a.begin(), b.begin());
  };
  std::sort(lists.begin(), lists.end(), byStart);
  lists.erase(std::unique(lists.begin(), lists.end(),
                          [](const tPostingList& a, const tPostingList& b) {
                            return a.begin() == b.begin();
                          }),
              lists.end());
  if (lists.empty()) return 0;
  if (lists.size() == 1) return lists.front().size();
  std::uint64_t postings = 0;
  UINT lowest = lists.front().begin()->docID;
  UINT highest = lowest;
  for (const tPostingList& list : lists) {
    postings += list.size();
    lowest = std::min(lowest, list.begin()->docID);
    highest = std::max(highest, (list.end() - 1)->docID);
  }
  // Either way the cost stays within a few times the postings.
  return (highest - lowest) / 64 <= postings
             ? countByBitmap(lists, lowest, highest)
             : countByMerge(lists);
}

}  // namespace

UINT AnyMatcher::match(const tTermList& terms, tMatchSet& matches) {
  matches.clear();
  const SearchEngine& engine = SearchEngine::published();
  std::vector<tPostingList> met;
  for (const std::string& term : terms) {
    const tPostingList postings = engine.postingsOf(term);
    if (postings.empty()) continue;
    met.push_back(postings);
    // Documents are admitted in the order they are first met.
    const tPosting* next = postings.begin();
    for (; next != postings.end() && matches.size() < maxResults; ++next) {
      const auto known = matches.find(tMatch{next->docID, 0});
      if (known != matches.end()) {
        known->matchScore += 1;
      } else {
        matches.insert(tMatch{next->docID, 1.0});
      }
    }
    // Full: of the rest of the list, only admitted documents can gain, and
    // only those not passed yet; look just them up.
    if (next == postings.end()) continue;
    const tPosting* const end = postings.end();
    for (auto admitted = matches.lower_bound(tMatch{next->docID, 0});
         admitted != matches.end() && next != end; ++admitted) {
      next = postings.seek(next, admitted->docID);
      if (next != end && next->docID == admitted->docID) {
        admitted->matchScore += 1;
      }
    }
  }
  return countDistinct(met);
}
