// The inverted index: every term with its postings.
#ifndef ENGINE_TERMINDEX_H_
#define ENGINE_TERMINDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/Postings.h"

// Terms are found by hashing, one probe of an open-addressed table per token
// in the common case; their byte-wise order, which the collection file and
// the document vectors follow, is computed when first asked for after a
// change. Entries, their terms and their postings headers stay where they are
// as terms are added, until clear().
class tTermIndex {
 public:
  struct tEntry {
    std::string_view term;  // Its bytes belong to the index.
    tPostings postings;
  };

  tTermIndex() = default;
  tTermIndex(const tTermIndex&) = delete;
  tTermIndex& operator=(const tTermIndex&) = delete;
  ~tTermIndex();

  // The postings of term, or null when it was never entered.
  const tPostings* find(std::string_view term) const;
  // The postings of term, entered empty when it is new.
  tPostings& enter(std::string_view term);

  UINT size() const { return static_cast<UINT>(entries.size()); }
  bool empty() const { return entries.empty(); }
  void clear();

  // Every entry in ascending byte order of the terms (as unsigned bytes, a
  // prefix first). Valid until the next enter() or clear().
  const std::vector<const tEntry*>& inOrder() const;

  // Every entry in the order entered, for work that needs no order.
  template <class Visit>
  void forEach(Visit visit) {
    for (tEntry* entry : entries) visit(*entry);
  }

 private:
  // The entry a slot refers to.
  tEntry* entryAt(std::uint32_t ref) const;
  // Builds the entry of a new term; returns the reference a slot keeps.
  std::uint32_t add(std::string_view term);
  void grow();

  // Entries live in blocks, each followed by its term's bytes, so that the
  // probe that compares a term finds its postings header in the same place.
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::size_t blockUsed = 0;  // Bytes taken in the last block.
  std::vector<std::unique_ptr<char[]>> longTerms;  // Those too big to inline.
  std::vector<tEntry*> entries;                    // In the order entered.
  // Each slot holds a term's hash in its high half and its entry's reference
  // in the low half; 0 marks an empty slot. At most half are used.
  std::vector<std::uint64_t> slots;
  // A sorted copy of entries[0, ordered.size()): later entries are new.
  mutable std::vector<const tEntry*> ordered;
};

#endif  // ENGINE_TERMINDEX_H_
