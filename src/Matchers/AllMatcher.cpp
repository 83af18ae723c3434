#include "Matchers/AllMatcher.h"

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
  std::vector<UINT> common;
  common.reserve(lists.front().size());
  for (const tPosting& posting : lists.front()) {
    common.push_back(posting.docID);
  }
  for (std::size_t i = 1; i < lists.size() && !common.empty(); ++i) {
    // One merge pass over two ascending sequences, in place.
    auto from = lists[i].begin();
    const auto end = lists[i].end();
    std::size_t kept = 0;
    for (const UINT docID : common) {
      while (from != end && from->docID < docID) ++from;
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
