#include "Matchers/AllMatcher.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Engine/SearchEngine.h"

UINT AllMatcher::match(const tTermList& terms, tMatchSet& matches) {
  matches.clear();
  if (terms.empty()) return 0;
  const SearchEngine& engine = SearchEngine::published();
  std::vector<tPostingList> lists;
  lists.reserve(terms.size());
  for (const std::string& term : terms) {
    const tPostingList postings = engine.postingsOf(term);
    if (postings.empty()) return 0;  // A term no document holds.
    lists.push_back(postings);
  }
  // The intersection is the same in any order: starting from the shortest
  // list and searching the longer ones for its few documents makes a query
  // cost what its rarest term holds, not what its most common one does.
  std::stable_sort(lists.begin(), lists.end(),
                   [](const tPostingList& a, const tPostingList& b) {
                     return a.size() < b.size();
                   });
  // Where the search of each longer list goes on from.
  std::vector<tPostingList::const_iterator> cursors;
  for (const tPostingList& list : lists) cursors.push_back(list.begin());
  const auto holds = [&](std::size_t i, UINT docID) {
    cursors[i] = lists[i].seek(cursors[i], docID);
    return cursors[i] != lists[i].end() && cursors[i]->docID == docID;
  };
  const double score = static_cast<double>(terms.size());
  UINT count = 0;
  for (const tPosting& posting : lists.front()) {
    bool inAll = true;
    for (std::size_t i = 1; i < lists.size() && inAll; ++i) {
      inAll = holds(i, posting.docID);
    }
    if (!inAll) continue;
    ++count;
    if (matches.size() < maxResults) {
      matches.emplace_hint(matches.end(), tMatch{posting.docID, score});
    }
  }
  return count;
}
