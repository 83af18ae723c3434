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
  std::vector<UINT> common;
  common.reserve(lists.front().size());
  for (const tPosting& posting : lists.front()) {
    common.push_back(posting.docID);
  }
  const auto docIDBelow = [](const tPosting& posting, UINT docID) {
    return posting.docID < docID;
  };
  for (std::size_t i = 1; i < lists.size() && !common.empty(); ++i) {
    // Galloping from where the last document was found: a step doubling
    // until it passes the next document, then a binary search within it.
    auto from = lists[i].begin();
    const auto end = lists[i].end();
    std::size_t kept = 0;
    for (const UINT docID : common) {
      std::size_t step = 1;
      auto bound = from;
      while (end - bound > static_cast<std::ptrdiff_t>(step) &&
             bound[step].docID < docID) {
        bound += step;
        step *= 2;
      }
      const auto limit = end - bound > static_cast<std::ptrdiff_t>(step)
                             ? bound + step + 1
                             : end;
      from = std::lower_bound(bound, limit, docID, docIDBelow);
      if (from == end) break;
      if (from->docID == docID) common[kept++] = docID;
    }
    common.resize(kept);
  }
  const double score = static_cast<double>(terms.size());
  for (const UINT docID : common) {
    if (matches.size() >= maxResults) break;
    matches.emplace_hint(matches.end(), tMatch{docID, score});
  }
  return static_cast<UINT>(common.size());
}
