#include "Engine/Postings.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The room after room when one more entry is needed. A sixteenth more each
// step: a collection holds tens of thousands of lists, most of them short,
// and doubling would leave a third of their memory unused on average; the
// extra copying is still a bounded multiple of the final size, and realloc
// mostly extends the block in place. Odd counts of
// eight-byte entries fill malloc's blocks, which hold 8 + 16k bytes.
UINT nextRoom(UINT room) {
  const std::uint64_t more = std::max<std::uint64_t>(2, room / 16);
  return static_cast<UINT>(
      std::min<std::uint64_t>((room + more) | 1, 0xFFFFFFFFu));
}

}  // namespace

tPostings::tPostings(const tPostings& other) {
  if (other.count > room) grow(other.count);
  std::memcpy(data(), other.data(), other.count * sizeof(tPosting));
  count = other.count;
}

tPostings::tPostings(tPostings&& other) noexcept
    : store(std::exchange(other.store, {.one = {0, 0}})),
      count(std::exchange(other.count, 0)),
      room(std::exchange(other.room, 1)) {}

tPostings& tPostings::operator=(tPostings other) noexcept {
  std::swap(store, other.store);
  std::swap(count, other.count);
  std::swap(room, other.room);
  return *this;
}

tPostings::~tPostings() { release(); }

void tPostings::release() {
  if (room > 1) std::free(store.many);
  store.one = {0, 0};
  room = 1;
}

tPosting* tPostings::grow(UINT least) {
  assert(least > room);
  const std::size_t bytes = std::size_t{least} * sizeof(tPosting);
  void* moved;
  if (room > 1) {
    // realloc, unlike new[], may extend the block where it lies.
    moved = std::realloc(store.many, bytes);
    if (moved == nullptr) throw std::bad_alloc();
  } else {
    moved = std::malloc(bytes);
    if (moved == nullptr) throw std::bad_alloc();
    std::memcpy(moved, &store.one, count * sizeof(tPosting));
  }
  store.many = static_cast<tPosting*>(moved);
  room = least;
  return store.many;
}

tPosting* tPostings::growStep() { return grow(nextRoom(room)); }

void tPostings::reserve(UINT n) {
  if (n > room) grow(n);
}

void tPostings::assign(const tPosting* first, const tPosting* last) {
  const auto n = static_cast<UINT>(last - first);
  if (n > room || n < room / 2) {
    release();
    count = 0;
    if (n > room) grow(n);
  }
  if (n > 0) std::memcpy(data(), first, n * sizeof(tPosting));
  count = n;
}

UINT tPostings::lowerBound(UINT docID) const {
  const tPosting* entries = data();
  return static_cast<UINT>(std::lower_bound(entries, entries + count, docID,
                                            [](const tPosting& entry, UINT id) {
                                              return entry.docID < id;
                                            }) -
                           entries);
}

const tPosting* tPostings::find(UINT docID) const {
  const UINT at = lowerBound(docID);
  const tPosting* entries = data();
  return at < count && entries[at].docID == docID ? entries + at : nullptr;
}

void tPostings::insertAt(UINT at, UINT docID, UINT termCount) {
  tPosting* entries = count == room ? growStep() : data();
  std::memmove(entries + at + 1, entries + at, (count - at) * sizeof(tPosting));
  entries[at] = {docID, termCount};
  ++count;
}

bool tPostings::addOccurrencesSlowly(UINT docID, UINT n) {
  const UINT at = lowerBound(docID);
  tPosting* entries = data();
  if (at < count && entries[at].docID == docID) {
    entries[at].termCount += n;
    return false;
  }
  insertAt(at, docID, n);
  return true;
}

void tPostings::set(UINT docID, UINT termCount) {
  tPosting* entries = data();
  const UINT at = count == 0 || entries[count - 1].docID < docID
                      ? count
                      : lowerBound(docID);
  if (at < count && entries[at].docID == docID) {
    entries[at].termCount = termCount;
  } else {
    insertAt(at, docID, termCount);
  }
}

void tPostings::erase(UINT docID) {
  const UINT at = lowerBound(docID);
  tPosting* entries = data();
  if (at == count || entries[at].docID != docID) return;
  std::memmove(entries + at, entries + at + 1,
               (count - at - 1) * sizeof(tPosting));
  --count;
}

void tPostings::restoreOrder() {
  tPosting* const entries = data();
  tPosting* const last = entries + count;
  const auto notAscending = [](const tPosting& a, const tPosting& b) {
    return a.docID >= b.docID;
  };
  if (std::adjacent_find(entries, last, notAscending) == last) return;
  // Stable, so that of equal docIDs the one read last stays last.
  std::stable_sort(entries, last, [](const tPosting& a, const tPosting& b) {
    return a.docID < b.docID;
  });
  UINT kept = 0;
  for (UINT i = 0; i < count; ++i) {
    if (kept > 0 && entries[kept - 1].docID == entries[i].docID) {
      entries[kept - 1] = entries[i];
    } else {
      entries[kept++] = entries[i];
    }
  }
  count = kept;
}
