#include "Engine/TermIndex.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// How many terms apart the loads of one lookup are issued: enough to cover a
// miss to memory with the work on the terms in between.
constexpr std::size_t kAhead = 16;

std::uint32_t hashOf(std::string_view text) { return termHash(text); }

bool termLess(const tTermIndex::tEntry* a, const tTermIndex::tEntry* b) {
  // string_view compares as memcmp does: unsigned bytes.
  return a->term() < b->term();
}

using tEntryPtr = const tTermIndex::tEntry*;

// The bucket of entry's term at byte depth: 0 where the term ends before it,
// else the byte's value plus one, so that a prefix comes first.
inline std::size_t bucketOf(tEntryPtr entry, std::size_t depth) {
  const std::string_view term = entry->term();
  return depth < term.size() ? static_cast<unsigned char>(term[depth]) + 1 : 0;
}

// Sorts [first, last), whose terms agree in their first depth bytes, as
// termLess orders them: by their byte at depth, in place, then each run of
// one byte by the next, and short runs, or runs past a depth where few terms
// still agree, by comparison. One pass reads a byte of each term where a
// comparison sort reads two terms at each of its many steps, each entry a
// likely miss (BM_TermIndexOrder, 90,000 terms: 14.2-14.6 ms by std::sort,
// 5.1-5.4 ms so).
void sortByTerm(tEntryPtr* first, tEntryPtr* last, std::size_t depth) {
  constexpr std::ptrdiff_t kFew = 32;
  constexpr std::size_t kDeep = 64;
  if (last - first <= kFew || depth >= kDeep) {
    std::sort(first, last, [depth](tEntryPtr a, tEntryPtr b) {
      return a->term().substr(depth) < b->term().substr(depth);
    });
    return;
  }
  constexpr std::size_t kBuckets = 257;
  std::size_t ends[kBuckets] = {};
  for (tEntryPtr* at = first; at != last; ++at) ++ends[bucketOf(*at, depth)];
  std::size_t next[kBuckets];
  std::size_t sum = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    next[b] = sum;
    sum += ends[b];
    ends[b] = sum;
  }
  // Each entry is moved straight to its bucket, the one it displaces next.
  for (std::size_t b = 0; b < kBuckets; ++b) {
    while (next[b] < ends[b]) {
      tEntryPtr entry = first[next[b]];
      for (std::size_t own = bucketOf(entry, depth); own != b;
           own = bucketOf(entry, depth)) {
        std::swap(entry, first[next[own]++]);
      }
      first[next[b]++] = entry;
    }
  }
  // Bucket 0 holds at most one term: the one that ends here.
  for (std::size_t b = 1, from = ends[0]; b < kBuckets; from = ends[b++]) {
    if (ends[b] - from > 1)
      sortByTerm(first + from, first + ends[b], depth + 1);
  }
}

}  // namespace

tTermIndex::~tTermIndex() { clear(); }

std::uint32_t tTermIndex::add(std::string_view term) {
  // A reference counts units of eight bytes, where records start: the block
  // and every record must be aligned for an entry there, and a record's
  // bytes must hold the whole entry, its term starting in the entry's tail
  // padding. A long term's pointer is copied as eight bytes.
  static_assert(alignof(tEntry) <= 8 && __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 8);
  static_assert(sizeof(tEntry) <= ((kTextAt + 7) & ~std::size_t{7}));
  static_assert(sizeof(char*) == 8);
  // Longer terms go to an allocation of their own, so that a block wastes
  // little at its end.
  const std::size_t bytes = recordBytes(term.size());
  if (term.size() > 0xFFFFFFFFu) throw std::length_error("term too long");
  if (blocks.empty() || kBlockBytes - blocks.back().used < bytes) {
    if ((blocks.size() + 1) << kUnitBits > 0xFFFFFFFFu) {
      throw std::length_error("too many terms");
    }
    blocks.push_back(
        {std::unique_ptr<std::byte[]>(new std::byte[kBlockBytes]), 0});
  }
  tBlock& block = blocks.back();
  std::byte* at = block.bytes.get() + block.used;
  char* text = reinterpret_cast<char*>(at + kTextAt);
  if (term.size() > kInlineBytes) {
    longTerms.emplace_back(new char[term.size()]);
    char* const own = longTerms.back().get();
    std::memcpy(text + kPointerPad, &own, 8);
    text = own;
  }
  if (!term.empty()) std::memcpy(text, term.data(), term.size());
  const tEntry* const entry = new (at) tEntry(static_cast<UINT>(term.size()));
  // The term's bytes begin where its length ends (offsetof does not apply
  // to the entry, whose members differ in access).
  assert(reinterpret_cast<const char*>(&entry->size + 1) ==
         reinterpret_cast<const char*>(at) + kTextAt);
  assert(recordBytes(entryIn(block, block.used)) == bytes);
  const std::uint32_t ref = refOf(blocks.size() - 1, block.used);
  block.used += bytes;
  ++count;
  return ref;
}

const tPostings* tTermIndex::find(std::string_view term) const {
  ensureLookup();
  if (slots.empty()) return nullptr;
  const std::uint32_t hash = hashOf(term);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots[at];
    if (slot == 0) return nullptr;
    if (static_cast<std::uint32_t>(slot >> 32) == hash) {
      const tEntry* entry = entryAt(static_cast<std::uint32_t>(slot));
      if (sameTerm(entry->term(), term)) return &entry->postings;
    }
  }
}

tPostings& tTermIndex::enter(std::string_view term) {
  return enter(term, hashOf(term));
}

std::uint32_t tTermIndex::hashFor(std::string_view term) const {
  const std::uint32_t hash = hashOf(term);
  if (!slots.empty()) __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
  return hash;
}

tPostings& tTermIndex::enter(std::string_view term, std::uint32_t hash) {
  ensureLookup();
  if (isFull(count + 1)) grow();
  return entryAt(enterHashed(term, hash))->postings;
}

tTermIndex::tRef tTermIndex::enterHashed(std::string_view term,
                                         std::uint32_t hash) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots[at];
    if (slot == 0) break;
    if (static_cast<std::uint32_t>(slot >> 32) == hash) {
      const auto ref = static_cast<tRef>(slot);
      if (sameTerm(entryAt(ref)->term(), term)) return ref;
    }
  }
  const tRef ref = add(term);
  slots[at] = static_cast<std::uint64_t>(hash) << 32 | ref;
  return ref;
}

// The prefetches bought little: BM_TermIndexAddMarkedDocuments' best runs of
// six sessions went from 28.7-36.4 to 31.9-39.6 M terms/s, a gain of up to
// 13% in five and a loss of 3% in one.
void tTermIndex::countGathered() {
  const std::size_t n = counting.size();
  for (std::size_t i = 0; i < n + 2 * kAhead; ++i) {
    if (i < n) __builtin_prefetch(entryAt(counting[i]));
    if (i >= kAhead && i - kAhead < n) {
      __builtin_prefetch(entryAt(counting[i - kAhead])->postings.end());
    }
    if (i >= 2 * kAhead) {
      const tRef ref = counting[i - 2 * kAhead];
      if (entryAt(ref)->postings.addPending(1, arrays)) pending.push_back(ref);
    }
  }
  counting.clear();
}

std::uint64_t tTermIndex::countTerms(const std::string_view* terms, tRef* refs,
                                     std::size_t n) {
  assert(n <= 64);
  std::uint32_t hashes[64];
  std::uint64_t entered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (refs[i] == 0) {
      entered |= std::uint64_t{1} << i;
      hashes[i] = hashFor(terms[i]);
    } else if (refs[i] == kByText) {
      countInDocument(terms[i]);
    } else {
      countInDocument(refs[i]);
    }
  }
  if (entered == 0) return 0;
  if (!startKnown) {
    documentStart = extent();
    startKnown = true;
  }
  ensureLookup();
  // The slots are on their way: the entries they name next.
  for (std::uint64_t left = entered; left != 0; left &= left - 1) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(left));
    if (slots.empty()) break;
    const std::uint64_t slot = slots[hashes[i] & (slots.size() - 1)];
    if (slot != 0) __builtin_prefetch(entryAt(static_cast<tRef>(slot)));
  }
  for (std::uint64_t left = entered; left != 0; left &= left - 1) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(left));
    if (isFull(count + 1)) grow();
    refs[i] = enterHashed(terms[i], hashes[i]);
    countInDocument(refs[i]);
  }
  return entered;
}

void tTermIndex::addDocument(UINT docID, std::vector<tRef>* firstSeen) {
  countGathered();
  enterPending(byText);
  settlePending(docID, firstSeen);
}

void tTermIndex::addDocument(const tTermCounts& counts, UINT docID,
                             std::vector<tRef>* firstSeen) {
  assert(pending.empty() && counting.empty() && byText.empty());
  enterPending(counts);
  settlePending(docID, firstSeen);
}

void tTermIndex::enterPending(const tTermCounts& counts) {
  const std::vector<tTermCounts::tCounted>& counted = counts.terms();
  const std::size_t n = counted.size();
  ensureLookup();
  if (slots.empty()) grow();
  found.resize(n);
  // A lookup loads a slot, then the entry it names, then the end of that
  // entry's postings, each likely a miss; one stage per load, kAhead terms
  // apart, so that the misses of successive terms overlap. A later stage
  // probes again in full: what an earlier one fetched is only a guess once
  // new terms take slots or the table grows. BM_TermIndexAddDocuments, best
  // runs of five sessions: 20.9-24.5 to 22.5-25.3 M terms/s.
  for (std::size_t i = 0; i < n + 3 * kAhead; ++i) {
    if (i < n) {
      __builtin_prefetch(&slots[counted[i].hash & (slots.size() - 1)]);
    }
    if (i >= kAhead && i - kAhead < n) {
      const std::uint64_t slot =
          slots[counted[i - kAhead].hash & (slots.size() - 1)];
      if (slot != 0) {
        __builtin_prefetch(entryAt(static_cast<std::uint32_t>(slot)));
      }
    }
    if (i >= 2 * kAhead && i - 2 * kAhead < n) {
      if (isFull(count + 1)) grow();
      const tTermCounts::tCounted& term = counted[i - 2 * kAhead];
      const tRef ref = enterHashed(counts.termOf(term), term.hash);
      __builtin_prefetch(entryAt(ref)->postings.end());
      found[i - 2 * kAhead] = ref;
    }
    if (i >= 3 * kAhead) {
      const std::size_t j = i - 3 * kAhead;
      if (entryAt(found[j])->postings.addPending(counted[j].count, arrays)) {
        pending.push_back(found[j]);
      }
    }
  }
}

void tTermIndex::settlePending(UINT docID, std::vector<tRef>* firstSeen) {
  assert(docID != tPostings::kPendingDoc);
  for (const tRef ref : pending) {
    if (entryAt(ref)->postings.settlePending(docID) && firstSeen != nullptr) {
      firstSeen->push_back(ref);
    }
  }
  forgetDocument();
}

bool tTermIndex::discardDocument() {
  counting.clear();
  for (const tRef ref : pending) entryAt(ref)->postings.dropPending();
  const bool entered = startKnown && count > documentStart.count;
  if (entered) truncate(documentStart);
  forgetDocument();
  return entered;
}

void tTermIndex::forgetDocument() {
  pending.clear();
  counting.clear();
  byText.clear();
  startKnown = false;
}

void tTermIndex::truncate(const tExtent& at) {
  for (std::size_t b = at.blocks == 0 ? 0 : at.blocks - 1; b < blocks.size();
       ++b) {
    for (std::size_t from = b + 1 == at.blocks ? at.used : 0;
         from < blocks[b].used;) {
      tEntry& entry = entryIn(blocks[b], from);
      from += recordBytes(entry);
      entry.~tEntry();
    }
  }
  blocks.resize(at.blocks);
  if (!blocks.empty()) blocks.back().used = at.used;
  longTerms.resize(at.longTerms);
  count = at.count;
  // The lookup would find the entries gone; the order holds a prefix of the
  // entries, which may reach past at.
  releaseLookup();
  if (ordered.size() > count) {
    ordered.clear();
    orderedBlock = orderedAt = 0;
  }
}

void tTermIndex::grow() {
  std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots.size() * 2));
  old.swap(slots);
  const std::size_t mask = slots.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = (slot >> 32) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
}

void tTermIndex::reserve(UINT n) {
  ensureLookup();
  while (isFull(n)) grow();
}

void tTermIndex::releaseLookup() { std::vector<std::uint64_t>().swap(slots); }

void tTermIndex::ensureLookup() const {
  if (!slots.empty() || count == 0) return;
  std::size_t size = 64;
  while (4 * (count + 1) > 3 * size) size *= 2;
  slots.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t at = 0; at < blocks[b].used;) {
      const tEntry& entry = entryIn(blocks[b], at);
      const std::uint32_t hash = hashOf(entry.term());
      std::size_t to = hash & mask;
      while (slots[to] != 0) to = (to + 1) & mask;
      slots[to] = static_cast<std::uint64_t>(hash) << 32 | refOf(b, at);
      at += recordBytes(entry);
    }
  }
}

void tTermIndex::clear() {
  forEach([](tEntry& entry) { entry.~tEntry(); });
  blocks.clear();
  longTerms.clear();
  pool.clear();
  arrays.clear();
  count = 0;
  slots.clear();
  ordered.clear();
  orderedBlock = orderedAt = 0;
  forgetDocument();
}

const std::vector<const tTermIndex::tEntry*>& tTermIndex::inOrder() const {
  const std::size_t known = ordered.size();
  if (known == count) return ordered;
  ordered.reserve(count);
  for (; orderedBlock < blocks.size(); ++orderedBlock, orderedAt = 0) {
    const tBlock& block = blocks[orderedBlock];
    while (orderedAt < block.used) {
      const tEntry& entry = entryIn(block, orderedAt);
      ordered.push_back(&entry);
      orderedAt += recordBytes(entry);
    }
    if (orderedBlock + 1 == blocks.size()) break;  // More may come here.
  }
  const auto added = ordered.begin() + known;
  // Terms read from a collection file arrive in order already: checking costs
  // less than sorting, and a merge of ordered runs is linear.
  if (!std::is_sorted(added, ordered.end(), termLess)) {
    sortByTerm(&*added, ordered.data() + ordered.size(), 0);
  }
  if (known > 0 && termLess(*added, *(added - 1))) {
    std::inplace_merge(ordered.begin(), added, ordered.end(), termLess);
  }
  return ordered;
}
