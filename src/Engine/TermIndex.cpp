#include "Engine/TermIndex.h"

#include <algorithm>

const tPostings* tTermIndex::find(std::string_view term) const {
  const auto at = byTerm.find(term);
  return at == byTerm.end() ? nullptr : &at->second->postings;
}

tPostings& tTermIndex::enter(std::string_view term) {
  const auto at = byTerm.find(term);
  if (at != byTerm.end()) return at->second->postings;
  tEntry& entry = entries.emplace_back();
  entry.term.assign(term);
  byTerm.emplace(entry.term, &entry);
  orderValid = false;
  return entry.postings;
}

void tTermIndex::clear() {
  byTerm.clear();
  entries.clear();
  ordered.clear();
  orderValid = true;
}

const std::vector<const tTermIndex::tEntry*>& tTermIndex::inOrder() const {
  if (!orderValid || ordered.size() != entries.size()) {
    ordered.clear();
    ordered.reserve(entries.size());
    for (const tEntry& entry : entries) ordered.push_back(&entry);
    // std::string compares its bytes as unsigned char.
    std::sort(
        ordered.begin(), ordered.end(),
        [](const tEntry* a, const tEntry* b) { return a->term < b->term; });
    orderValid = true;
  }
  return ordered;
}
