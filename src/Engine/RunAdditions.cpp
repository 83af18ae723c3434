#include "Engine/RunAdditions.h"

#include <algorithm>
#include <cassert>
#include <span>

void mergeLists(const tPosting* a, UINT na, const tPosting* b, UINT nb,
                std::vector<tPosting>& out) {
  out.resize(na + nb);
  std::merge(
      a, a + na, b, b + nb, out.begin(),
      [](const tPosting& x, const tPosting& y) { return x.docID < y.docID; });
}

void tRunAdditions::gather(Tokenizer* tokenizer, UINT& count) {
  // What an index cut short by an exception gathered, and the terms it
  // entered, which the marks may name.
  discardDocument();
  // A token's mark is the reference of its term's entry in added: a
  // repeated word costs no lookup, where it cost two (the document's count
  // table and added's). TermIndexBench: 18.8-22.0 M terms/s by their text,
  // 29.4-34.0 M by their marks.
  if (marks == 0 || tokenizer->marksEpoch() != marks) {
    marks = tokenizer->startMarks();
  }
  static_assert(Tokenizer::kUnmarked == 0 &&
                    Tokenizer::kUnmarkable == tTermIndex::kByText,
                "a token's mark is what the term index takes for a reference");
  // Terms are viewed where the chain holds them; the term index copies a
  // term once, when new.
  constexpr std::size_t kTokens = 64;
  std::string_view terms[kTokens];
  tTermIndex::tRef refs[kTokens];
  while (const std::size_t n =
             tokenizer->nextMarkedTokens(terms, refs, kTokens)) {
    count += static_cast<UINT>(n);
    for (const std::string_view term : std::span(terms, n)) {
      assert(term.size() > 0);
    }
    for (std::uint64_t entered = added.countTerms(terms, refs, n); entered != 0;
         entered &= entered - 1) {
      const auto i = static_cast<std::size_t>(__builtin_ctzll(entered));
      tokenizer->markToken(i, refs[i]);
    }
  }
}

template <class Add>
void tRunAdditions::addWith(UINT docID, Add add) {
  if (addedTermsKept) {
    firstSeen.clear();
    add(&firstSeen);
    std::vector<tPostings*>& own = addedTerms[docID];
    for (const tTermIndex::tRef ref : firstSeen) {
      own.push_back(&added.postingsAt(ref));
    }
  } else {
    add(nullptr);
  }
}

void tRunAdditions::addDocument(UINT docID) {
  assert(moreParts.empty());
  addWith(docID, [&](std::vector<tTermIndex::tRef>* seen) {
    added.addDocument(docID, seen);
  });
}

void tRunAdditions::addDocument(const tTermCounts& counts, UINT docID) {
  assert(moreParts.empty());
  addPart(0, counts, docID);
}

void tRunAdditions::setParts(unsigned count) {
  assert(empty() && count >= 1);
  moreParts.clear();
  for (unsigned part = 1; part < count; ++part) {
    moreParts.push_back(std::make_unique<tTermIndex>());
  }
}

void tRunAdditions::addPart(unsigned part, const tTermCounts& counts,
                            UINT docID) {
  for (const tTermCounts::tCounted& term : counts.terms()) {
    assert(term.size > 0);
  }
  tTermIndex& index = partAt(part);
  if (!addedTermsKept) {
    index.addDocument(counts, docID, nullptr);
    return;
  }
  firstSeen.clear();
  index.addDocument(counts, docID, &firstSeen);
  std::vector<tPostings*>& own = addedTerms[docID];
  for (const tTermIndex::tRef ref : firstSeen) {
    own.push_back(&index.postingsAt(ref));
  }
}

namespace {

using tOrder = std::vector<const tTermIndex::tEntry*>;

// Merges the entries from[p] up to end[p] of each order p, in byte order,
// to out: each term compared with the first of every other order, whose
// text is at hand. The terms of two orders are never equal.
void mergeOrders(const std::vector<const tOrder*>& orders,
                 const std::vector<std::size_t>& from,
                 const std::vector<std::size_t>& end,
                 const tTermIndex::tEntry** out) {
  struct tHead {
    const tTermIndex::tEntry* const* at;
    const tTermIndex::tEntry* const* end;
    std::string_view term;
  };
  std::vector<tHead> heads;
  constexpr std::ptrdiff_t kAhead = 8;
  for (std::size_t p = 0; p < orders.size(); ++p) {
    if (from[p] == end[p]) continue;
    const tTermIndex::tEntry* const* at = orders[p]->data() + from[p];
    heads.push_back({at, orders[p]->data() + end[p], (*at)->term()});
  }
  while (!heads.empty()) {
    std::size_t least = 0;
    for (std::size_t h = 1; h < heads.size(); ++h) {
      if (heads[h].term < heads[least].term) least = h;
    }
    tHead& head = heads[least];
    *out++ = *head.at;
    if (++head.at == head.end) {
      heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(least));
    } else {
      // Each part's entries lie where they were entered: the next few are
      // asked for while this one is compared.
      if (head.end - head.at > kAhead) __builtin_prefetch(head.at[kAhead]);
      head.term = (*head.at)->term();
    }
  }
}

}  // namespace

const std::vector<const tTermIndex::tEntry*>& tRunAdditions::inOrder() const {
  if (moreParts.empty()) return added.inOrder();
  // Each part in order, then merged part by part: few parts, each long.
  // Entries only come while there are parts: as many as were merged, the
  // same ones.
  std::size_t total = added.size();
  for (const std::unique_ptr<tTermIndex>& part : moreParts) {
    total += part->size();
  }
  if (merges != changes || mergedOrder.size() != total) {
    beginMerge(1);
    mergeRange(0);
    endMerge();
  }
  return mergedOrder;
}

void tRunAdditions::beginMerge(unsigned ranges) const {
  orders.clear();
  std::size_t total = 0, longest = 0;
  for (unsigned part = 0; part < partCount(); ++part) {
    orders.push_back(&partAt(part).inOrder());
    total += orders.back()->size();
    if (orders.back()->size() > orders[longest]->size()) longest = part;
  }
  // The ranges split the longest order evenly, and every other where its
  // terms fall among those.
  rangeStarts.assign(std::size_t{ranges} + 1,
                     std::vector<std::size_t>(orders.size(), 0));
  for (std::size_t p = 0; p < orders.size(); ++p) {
    rangeStarts[ranges][p] = orders[p]->size();
  }
  const tOrder& split = *orders[longest];
  for (unsigned r = 1; r < ranges && !split.empty(); ++r) {
    const std::string_view from = split[split.size() * r / ranges]->term();
    for (std::size_t p = 0; p < orders.size(); ++p) {
      rangeStarts[r][p] = static_cast<std::size_t>(
          std::lower_bound(
              orders[p]->begin(), orders[p]->end(), from,
              [](const tTermIndex::tEntry* entry, std::string_view term) {
                return entry->term() < term;
              }) -
          orders[p]->begin());
    }
  }
  mergedOrder.assign(total, nullptr);
}

void tRunAdditions::mergeRange(unsigned range) const {
  std::size_t at = 0;
  for (const std::size_t start : rangeStarts[range]) at += start;
  mergeOrders(orders, rangeStarts[range], rangeStarts[range + 1],
              mergedOrder.data() + at);
}

void tRunAdditions::endMerge() const {
  orders.clear();
  rangeStarts.clear();
  // Every part's order is in the merged one: kept twice, it would add to
  // the store's peak.
  for (unsigned part = 0; part < partCount(); ++part) {
    partAt(part).releaseOrder();
  }
  merges = changes;
}

void tRunAdditions::releaseLookup() {
  added.releaseLookup();
  for (const std::unique_ptr<tTermIndex>& part : moreParts) {
    part->releaseLookup();
  }
}

void tRunAdditions::removeDocument(UINT docID, UINT storedDocs) {
  // Only a document that this run indexed has postings in added.
  const bool indexedInRun = docID >= storedDocs || isReindexed(docID);
  if (docID < storedDocs && !isReindexed(docID)) {
    if (reindexed.empty()) reindexed.assign((storedDocs + 63) / 64, 0);
    reindexed[docID / 64] |= std::uint64_t{1} << (docID % 64);
    ++reindexedCount;
  }
  if (!indexedInRun) return;
  // Built the first time a document is indexed twice in a run, and kept
  // from then on: most runs index each document once.
  if (!addedTermsKept) {
    addedTerms.clear();
    const auto keep = [this](tTermIndex::tEntry& entry) {
      for (const tPosting& posting : entry.postings) {
        // The document being indexed has no docID yet.
        if (posting.docID == tPostings::kPendingDoc) continue;
        addedTerms[posting.docID].push_back(&entry.postings);
      }
    };
    added.forEach(keep);
    for (const std::unique_ptr<tTermIndex>& part : moreParts) {
      part->forEach(keep);
    }
    addedTermsKept = true;
  }
  const auto own = addedTerms.find(docID);
  if (own == addedTerms.end()) return;
  for (tPostings* postings : own->second) postings->erase(docID);
  own->second.clear();
}

tPostingList tRunAdditions::over(tPostingList stored, const tPostings* fresh,
                                 std::vector<tPosting>& kept,
                                 std::vector<tPosting>& both) const {
  const tPosting* first = stored.begin();
  UINT n = stored.size();
  if (reindexedCount > 0) {
    kept.clear();
    for (const tPosting* p = first; p != first + n; ++p) {
      if (!isReindexed(p->docID)) kept.push_back(*p);
    }
    first = kept.data();
    n = static_cast<UINT>(kept.size());
  }
  if (fresh != nullptr) {
    mergeLists(first, n, fresh->begin(), fresh->size(), both);
    first = both.data();
    n = static_cast<UINT>(both.size());
  }
  return tPostingList(first, n);
}

std::vector<tPosting> tRunAdditions::postingsOver(tPostingList stored,
                                                  std::string_view term) const {
  std::vector<tPosting> kept, both;
  const tPostingList list = over(stored, find(term), kept, both);
  // Taken from whichever holds the list; copied only where that is stored.
  if (list.begin() == both.data()) return both;
  if (list.begin() == kept.data()) return kept;
  return std::vector<tPosting>(list.begin(), list.end());
}

void tRunAdditions::clear() {
  added.clear();
  moreParts.clear();
  ++changes;
  marks = 0;
  reindexed.clear();
  reindexedCount = 0;
  addedTerms.clear();
  addedTermsKept = false;
}
