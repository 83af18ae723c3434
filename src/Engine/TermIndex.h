// The inverted index: every term with its postings.
#ifndef ENGINE_TERMINDEX_H_
#define ENGINE_TERMINDEX_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/Postings.h"

// Terms are found by hashing, one probe of an open-addressed table per token
// in the common case; their byte-wise order, which the collection file and
// the document vectors follow, is computed when first asked for after a
// change. Postings stay where they are as terms are added.
class tTermIndex {
 public:
  struct tEntry {
    std::string term;
    tPostings postings;
  };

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
    for (tEntry& entry : entries) visit(entry);
  }

 private:
  // Where term would sit in slots, or the empty slot it would take.
  std::size_t slotOf(std::string_view term, std::uint32_t hash) const;
  void grow();

  std::deque<tEntry> entries;  // A deque never moves what it holds.
  // Each slot holds a term's hash in its high half and its entry's position
  // plus one in the low half; 0 marks an empty slot. At most half are used.
  std::vector<std::uint64_t> slots;
  mutable std::vector<const tEntry*> ordered;
  mutable bool orderValid = true;
};

#endif  // ENGINE_TERMINDEX_H_
