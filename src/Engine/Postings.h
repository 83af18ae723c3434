// One term's postings: the documents that hold it and how often.
#ifndef ENGINE_POSTINGS_H_
#define ENGINE_POSTINGS_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "Common/TrawlGlobal.h"

struct tPosting {
  UINT docID;
  UINT termCount;  // At least 1.

  bool operator==(const tPosting&) const = default;
};

// An ordered map from docID to termCount, iterated in ascending docID. Kept as
// one contiguous array sorted by docID: indexing appends to it, and readers
// walk it in order. The array grows by small steps, so that the many lists of
// a collection waste little room, and a single entry is kept in the map
// itself. Iterators and pointers to entries are invalidated by any change.
class tPostingArena;

class tPostings {
 public:
  using const_iterator = const tPosting*;

  tPostings() = default;
  tPostings(const tPostings& other);
  tPostings(tPostings&& other) noexcept;
  tPostings& operator=(tPostings other) noexcept;
  ~tPostings();

  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + count; }
  // The number of documents that hold the term.
  UINT size() const { return count; }
  bool empty() const { return count == 0; }

  // The entry for docID, or null.
  const tPosting* find(UINT docID) const;
  bool hasKey(UINT docID) const { return find(docID) != nullptr; }

  // Counts one more occurrence in docID; true when it is the first. Constant
  // time when docID is the highest so far, as it is while a new document is
  // indexed.
  bool addOccurrence(UINT docID) { return addOccurrences(docID, 1); }
  // Counts n more occurrences in docID; true when they are the first.
  bool addOccurrences(UINT docID, UINT n) {
    tPosting* entries = data();
    if (count > 0 && entries[count - 1].docID >= docID) {
      if (entries[count - 1].docID != docID) {
        return addOccurrencesSlowly(docID, n);
      }
      entries[count - 1].termCount += n;
      return false;
    }
    if (count >= capacity()) entries = growStep();
    entries[count++] = {docID, n};
    return true;
  }
  // A document being gathered, whose docID is not known yet, counts in one
  // entry after all others, under kPendingDoc: the room it takes is the room
  // its posting will take.
  static constexpr UINT kPendingDoc = 0xFFFFFFFFu;
  // Counts n more occurrences in the pending document; true when they are
  // the first.
  // Its array grows in arena while small; arena must outlive the map.
  bool addPending(UINT n, tPostingArena& arena) {
    tPosting* entries = data();
    if (count > 0 && entries[count - 1].docID == kPendingDoc) {
      entries[count - 1].termCount += n;
      return false;
    }
    if (count >= capacity()) entries = growIn(arena);
    entries[count++] = {kPendingDoc, n};
    return true;
  }
  // Gives the pending document docID, as addOccurrences would have with its
  // count; true when docID was not there before. REQUIRES: one is pending;
  // docID is not kPendingDoc.
  bool settlePending(UINT docID) {
    tPosting* entries = data();
    if (count == 1 || entries[count - 2].docID < docID) {
      entries[count - 1].docID = docID;
      return true;
    }
    return addOccurrencesSlowly(docID, entries[--count].termCount);
  }
  // Forgets the pending document. REQUIRES: one is pending.
  void dropPending() { --count; }
  // Sets the count of docID, replacing an earlier one.
  void set(UINT docID, UINT termCount);
  void erase(UINT docID);
  // Empties the map; its room stays.
  void clear() { count = 0; }
  // Makes room for n entries in all, so that as many appends do not move it.
  void reserve(UINT n);
  // Replaces the entries by [first, last), in room for just those; the order
  // is the caller's to restore.
  void assign(const tPosting* first, const tPosting* last);
  // Replaces the entries by the n at first, which stay the caller's and are
  // used in place, changed there by any change that keeps to n entries,
  // until the map needs more room and copies them. REQUIRES: they outlive
  // the map or its next growth, and n > 1.
  void borrow(tPosting* first, UINT n);

  // For readers that append entries in any order: sorts them by docID, the
  // last of equal docIDs winning.
  void appendUnordered(UINT docID, UINT termCount) {
    tPosting* entries = count >= capacity() ? growStep() : data();
    entries[count++] = {docID, termCount};
  }
  void restoreOrder();

 private:
  // Room for one entry is the map's own: most terms of a collection occur in
  // one document, and an array of their own would take four times as much.
  union tStore {
    tPosting* many;  // room > 1: owned, from malloc, unless kBorrowed.
    tPosting one;    // room == 1.
  };
  // Set in room while the entries are borrowed; the rest is their number.
  static constexpr UINT kBorrowed = 0x80000000u;

  UINT capacity() const { return room & ~kBorrowed; }
  bool ownsArray() const { return room > 1 && room < kBorrowed; }

  tPosting* data() { return room != 1 ? store.many : &store.one; }
  const tPosting* data() const { return room != 1 ? store.many : &store.one; }
  bool addOccurrencesSlowly(UINT docID, UINT n);
  // Moves the entries to an array of least entries and returns it.
  // REQUIRES: least > capacity().
  tPosting* grow(UINT least);
  // Grows by the step that keeps appends amortized constant.
  tPosting* growStep();
  // As growStep, into an array of arena while one is as large.
  tPosting* growIn(tPostingArena& arena);
  // Puts {docID, termCount} at position at, moving the rest up.
  void insertAt(UINT at, UINT docID, UINT termCount);
  UINT lowerBound(UINT docID) const;
  // Frees an owned array, back to the room of one.
  void release();

  tStore store{.one = {0, 0}};
  UINT count = 0;
  UINT room = 1;
};

// Room for the postings of many terms that are read at once: one allocation
// for thousands of lists, lent to their maps (tPostings::borrow) and freed at
// once, instead of one array per term. Against an array per list (assign):
// BM_LoadFile (25,000-file tree) 747-787 to 837-878 MB/s.
class tPostingPool {
 public:
  // The free room, at least n entries, of which the first kept are those
  // written at the start of the free room before, carried over when it
  // moves. REQUIRES: kept <= n.
  tPosting* room(std::size_t kept, std::size_t n);
  // The end of the free room.
  tPosting* end() const { return limit; }
  // Takes the first n entries of the free room for good and returns them.
  tPosting* take(std::size_t n) {
    tPosting* const taken = next;
    next += n;
    return taken;
  }
  // Frees everything: the maps that borrow from it must be gone first.
  void clear();

 private:
  std::vector<std::unique_ptr<tPosting[]>> blocks;
  tPosting* next = nullptr;
  tPosting* limit = nullptr;
};

// Room for the posting arrays of an index being built, as they grow: arrays
// of the sizes they grow through, up to 35 entries, carved from large blocks
// with no allocator's header or rounding, each given back when its map
// outgrows it, to be taken by the next map to reach that size. No realloc:
// BM_TermIndexAddMarkedDocuments went from 23.6-24.0 to 28.1-28.6 M terms/s
// and an indexing run of the 3,000-file tree from 24.6 to 24.0 MB peak RSS.
// Larger arrays stay their maps' own: outgrown ones cannot be joined here as
// malloc joins them, and with sizes up to 279 entries the same run took
// 25.8 MB. Freed at once, by clear().
class tPostingArena {
 public:
  static constexpr std::size_t kClasses = 6;
  // The room of the array that an array of room entries grows into, or 0
  // beyond the sizes kept here.
  static UINT roomAfter(UINT room);
  // An array of room entries. REQUIRES: room came from roomAfter.
  tPosting* take(UINT room);
  // Takes back an array of room entries, when it was taken from here.
  void giveBack(tPosting* array, UINT room);
  // Frees everything: the maps that use it must be gone first.
  void clear();

 private:
  static std::size_t sizeClass(UINT room);
  bool holds(const tPosting* array) const;

  tPosting* unused[kClasses] = {};  // Each the head of a list, linked in place.
  struct tBlock {
    std::unique_ptr<tPosting[]> entries;
    std::size_t size;
  };
  std::vector<tBlock> blocks;
  tPosting* next = nullptr;
  tPosting* limit = nullptr;
};

#endif  // ENGINE_POSTINGS_H_
