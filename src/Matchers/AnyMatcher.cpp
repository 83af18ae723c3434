#include "Matchers/AnyMatcher.h"

#include <algorithm>
#include <queue>
#include <vector>

#include "Engine/SearchEngine.h"

namespace {

// The number of distinct documents in the union of lists, by a k-way merge.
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
  if (lists.size() == 1) return lists.front().size();
  using tCursor =
      std::pair<tPostingList::const_iterator, tPostingList::const_iterator>;
  const auto later = [](const tCursor& a, const tCursor& b) {
    return a.first->docID > b.first->docID;
  };
  std::priority_queue<tCursor, std::vector<tCursor>, decltype(later)> heads(
      later);
  for (const tPostingList& list : lists) {
    if (!list.empty()) heads.push({list.begin(), list.end()});
  }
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

}  // namespace

UINT AnyMatcher::match(const tTermList& terms, tMatchSet& matches) {
  matches.clear();
  const SearchEngine& engine = SearchEngine::published();
  std::vector<tPostingList> met;
  for (const std::string& term : terms) {
    const tPostingList postings = engine.postingsOf(term);
    if (postings.empty()) continue;
    met.push_back(postings);
    if (matches.size() < maxResults) {
      // Documents are admitted in the order they are first met.
      for (const tPosting& posting : postings) {
        const auto known = matches.find(tMatch{posting.docID, 0});
        if (known != matches.end()) {
          known->matchScore += 1;
        } else if (matches.size() < maxResults) {
          matches.insert(tMatch{posting.docID, 1.0});
        }
      }
    } else {
      // Full: only the admitted documents can gain, so look just them up.
      for (const tMatch& admitted : matches) {
        if (postings.hasKey(admitted.docID)) admitted.matchScore += 1;
      }
    }
  }
  return met.empty() ? 0 : countDistinct(met);
}
