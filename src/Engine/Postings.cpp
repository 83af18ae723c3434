#include "Engine/Postings.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace {

// Entries move by memcpy and realloc, and nextRoom's odd counts fill
// malloc's blocks only at eight bytes an entry.
static_assert(sizeof(tPosting) == 8 && std::is_trivially_copyable_v<tPosting>);

// The room after room when one more entry is needed. Half as much again
// while short, then a sixteenth more each step: a collection holds tens of
// thousands of lists, most of them short, and doubling would leave a third
// of their memory unused on average. Steps of two below 48 entries made
// realloc a quarter of BM_TermIndexAddDocuments; halves below 256 took it
// from 13.3 to 18.3 M terms/s for 1.1 MB more peak RSS (31.8 MB) in one
// indexing run over the 3,000-file tree. The copying stays a bounded
// multiple of the final size. Odd counts of eight-byte entries fill
// malloc's blocks, which hold 8 + 16k bytes.
constexpr UINT nextRoom(UINT room) {
  const std::uint64_t more = room < 256 ? room / 2 + 1 : room / 16;
  return static_cast<UINT>(
      std::min<std::uint64_t>((room + more) | 1, 0x7FFFFFFFu));
}

}  // namespace

tPostings::tPostings(const tPostings& other) {
  if (other.count > capacity()) grow(other.count);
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
  if (ownsArray()) std::free(store.many);
  store.one = {0, 0};
  room = 1;
}

tPosting* tPostings::grow(UINT least) {
  assert(least > capacity());
  // The top bit of room marks borrowed entries: no array is as large.
  if (least >= kBorrowed) throw std::bad_alloc();
  const std::size_t bytes = std::size_t{least} * sizeof(tPosting);
  void* moved;
  if (ownsArray()) {
    // realloc, unlike new[], may extend the block where it lies.
    moved = std::realloc(store.many, bytes);
    if (moved == nullptr) throw std::bad_alloc();
  } else {
    moved = std::malloc(bytes);
    if (moved == nullptr) throw std::bad_alloc();
    std::memcpy(moved, data(), count * sizeof(tPosting));
  }
  store.many = static_cast<tPosting*>(moved);
  room = least;
  return store.many;
}

tPosting* tPostings::growIn(tPostingArena& arena) {
  const UINT next = ownsArray() ? 0 : tPostingArena::roomAfter(capacity());
  if (next == 0) {
    tPosting* const outgrown = room & kBorrowed ? store.many : nullptr;
    const UINT outgrownRoom = capacity();
    tPosting* const moved = growStep();
    if (outgrown != nullptr) arena.giveBack(outgrown, outgrownRoom);
    return moved;
  }
  tPosting* const moved = arena.take(next);
  std::memcpy(moved, data(), count * sizeof(tPosting));
  if (room != 1) arena.giveBack(store.many, capacity());
  store.many = moved;
  room = kBorrowed | next;
  return moved;
}

tPosting* tPostings::growStep() {
  if (capacity() >= kBorrowed - 1) throw std::bad_alloc();
  return grow(nextRoom(capacity()));
}

void tPostings::reserve(UINT n) {
  if (n > capacity()) grow(n);
}

void tPostings::assign(const tPosting* first, const tPosting* last) {
  const auto n = static_cast<UINT>(last - first);
  if (n > capacity() || n < capacity() / 2) {
    release();
    count = 0;
    if (n > capacity()) grow(n);
  }
  if (n > 0) std::memcpy(data(), first, n * sizeof(tPosting));
  count = n;
}

void tPostings::borrow(tPosting* first, UINT n) {
  assert(n > 1);
  if (n >= kBorrowed) throw std::bad_alloc();  // As grow() would.
  release();
  store.many = first;
  count = n;
  room = kBorrowed | n;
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
  tPosting* entries = count >= capacity() ? growStep() : data();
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

tPosting* tPostingPool::room(std::size_t kept, std::size_t n) {
  assert(kept <= n);
  if (static_cast<std::size_t>(limit - next) >= n) return next;
  // Each block twice the one before, up to a limit: few blocks for a large
  // file, and little room left unused at the end of a small one.
  constexpr std::size_t kFirstBlock = std::size_t{1} << 14;
  const std::size_t size =
      std::max(kFirstBlock << std::min<std::size_t>(blocks.size(), 7), 2 * n);
  std::unique_ptr<tPosting[]> block(new tPosting[size]);
  // Filled from end to end: in pages of 2 MiB, where the system has them on
  // request, filling them takes a fault every 2 MiB, not every 4 KiB.
  // Without the advice: BM_LoadFile (25,000-file tree) 638-687 to 837-878 MB/s.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block.get());
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned + kHugePage <= start + size * sizeof(tPosting)) {
    const std::size_t length =
        (start + size * sizeof(tPosting) - aligned) & ~(kHugePage - 1);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  }
  if (kept > 0) std::memcpy(block.get(), next, kept * sizeof(tPosting));
  next = block.get();
  limit = next + size;
  blocks.push_back(std::move(block));
  return next;
}

void tPostingPool::clear() {
  blocks.clear();
  next = limit = nullptr;
}

namespace {

// The sizes an array grows through from the room of one, as nextRoom steps.
constexpr std::array<UINT, tPostingArena::kClasses> kArenaRooms = [] {
  std::array<UINT, tPostingArena::kClasses> rooms{};
  UINT room = 1;
  for (UINT& each : rooms) each = room = nextRoom(room);
  return rooms;
}();
// An unused array holds the link to the next of its size in its entries.
static_assert(kArenaRooms[0] * sizeof(tPosting) >= sizeof(tPosting*));

}  // namespace

UINT tPostingArena::roomAfter(UINT room) {
  for (const UINT size : kArenaRooms) {
    if (size > room) return size;
  }
  return 0;
}

std::size_t tPostingArena::sizeClass(UINT room) {
  std::size_t at = 0;
  while (kArenaRooms[at] != room) ++at;
  return at;
}

tPosting* tPostingArena::take(UINT room) {
  tPosting*& head = unused[sizeClass(room)];
  if (head != nullptr) {
    tPosting* const array = head;
    std::memcpy(&head, static_cast<const void*>(array), sizeof head);
    return array;
  }
  if (static_cast<std::size_t>(limit - next) < room) {
    // Each block twice the one before, up to 8 MB.
    const std::size_t size = std::size_t{32768}
                             << std::min<std::size_t>(blocks.size(), 5);
    blocks.push_back({std::unique_ptr<tPosting[]>(new tPosting[size]), size});
    next = blocks.back().entries.get();
    limit = next + size;
  }
  tPosting* const array = next;
  next += room;
  return array;
}

bool tPostingArena::holds(const tPosting* array) const {
  const auto at = reinterpret_cast<std::uintptr_t>(array);
  for (const tBlock& block : blocks) {
    const auto first = reinterpret_cast<std::uintptr_t>(block.entries.get());
    if (at >= first && at < first + block.size * sizeof(tPosting)) return true;
  }
  return false;
}

void tPostingArena::giveBack(tPosting* array, UINT room) {
  if (!holds(array)) return;
  tPosting*& head = unused[sizeClass(room)];
  std::memcpy(static_cast<void*>(array), &head, sizeof head);
  head = array;
}

void tPostingArena::clear() {
  for (tPosting*& head : unused) head = nullptr;
  blocks.clear();
  next = limit = nullptr;
}
