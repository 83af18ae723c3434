// The inverted index: every term with its postings.
#ifndef ENGINE_TERMINDEX_H_
#define ENGINE_TERMINDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/Postings.h"
#include "Engine/TermCounts.h"

// Terms are found by hashing, one probe of an open-addressed table in the
// common case; their byte-wise order, which the collection file and the
// document vectors follow, is computed when first asked for after a change,
// for the terms added since. Entries, their terms and their postings headers
// stay where they are as terms are added, until clear().
class tTermIndex {
 public:
  class tEntry {
   public:
    // Its bytes belong to the index.
    std::string_view term() const {
      const char* text = reinterpret_cast<const char*>(this) + kTextAt;
      if (size > kInlineBytes) std::memcpy(&text, text + kPointerPad, 8);
      return std::string_view(text, size);
    }

    tPostings postings;

   private:
    friend class tTermIndex;
    explicit tEntry(UINT length) : size(length) {}

    // The term's bytes follow, or when long a pointer to them: its length
    // is all the entry itself holds of it.
    UINT size;
  };

  // Names an entry for as long as the entry lives (until clear()), in half
  // the room of a pointer.
  using tRef = std::uint32_t;

  tTermIndex() = default;
  tTermIndex(const tTermIndex&) = delete;
  tTermIndex& operator=(const tTermIndex&) = delete;
  ~tTermIndex();

  // The postings of term, or null when it was never entered.
  const tPostings* find(std::string_view term) const;
  // The postings of term, entered empty when it is new.
  tPostings& enter(std::string_view term);
  // The hash of term that enter(term, hash) takes, for a caller with work to
  // do before it enters term: the slot that term's lookup starts at is
  // loaded meanwhile.
  std::uint32_t hashFor(std::string_view term) const;
  // REQUIRES: hash == hashFor(term).
  tPostings& enter(std::string_view term, std::uint32_t hash);

  // Makes room for n terms in all, so that entering as many does not grow the
  // table that finds them.
  void reserve(UINT n);

  // Room for postings that a reader lends to the maps of the terms it
  // enters; freed by clear(), after the maps.
  tPostingPool& postingPool() { return pool; }

  // Frees the table that finds terms, for work that looks none up, such as
  // a store, which holds the terms' order and more besides the collection.
  // The next lookup builds it again from the entries, in one pass.
  void releaseLookup();

  UINT size() const { return static_cast<UINT>(count); }
  bool empty() const { return count == 0; }
  void clear();

  // Gathers one document's terms: countInDocument() or countTerms() for each
  // occurrence, then addDocument() gives every distinct term one posting, or
  // discardDocument() forgets them. A term counted by its text touches the
  // index once per distinct term, in a pass that overlaps the cache misses
  // of successive terms; one counted by its entry's reference costs no
  // lookup at all.
  void countInDocument(std::string_view term) { byText.count(term); }
  // Counts n (<= 64) occurrences at once: terms[i] by refs[i], or when that
  // is 0 by its text, entering it when new and setting refs[i] to the
  // reference that counts it from then on, or when it is kByText by its
  // text alone. Returns the set of the i whose refs it set, bit i for each.
  // The lookups of the terms to enter overlap their cache misses.
  static constexpr tRef kByText = 0xFFFFFFFF;
  std::uint64_t countTerms(const std::string_view* terms, tRef* refs,
                           std::size_t n);
  // Adds the counts gathered since the last addDocument() or
  // discardDocument() to the postings of docID, and appends to firstSeen
  // (when not null) the entries whose postings did not hold docID before.
  // REQUIRES: docID != tPostings::kPendingDoc.
  void addDocument(UINT docID, std::vector<tRef>* firstSeen);
  // As addDocument, the counts being those of counts rather than those
  // gathered: the same postings as gathering its terms one by one would
  // give. REQUIRES: no document is being gathered.
  void addDocument(const tTermCounts& counts, UINT docID,
                   std::vector<tRef>* firstSeen);
  // The postings of the entry ref names.
  tPostings& postingsAt(tRef ref) { return entryAt(ref)->postings; }
  // Forgets the counts gathered since the last addDocument() or
  // discardDocument(), and the terms countTerms entered meanwhile; true
  // when there were such terms: the references it handed out for them name
  // nothing, or another entry, from then on.
  bool discardDocument();

  // Every entry in ascending byte order of the terms (as unsigned bytes, a
  // prefix first). Valid until the next enter(), addDocument() or clear().
  const std::vector<const tEntry*>& inOrder() const;
  // Frees what inOrder keeps, for a caller that keeps the order elsewhere;
  // the next inOrder orders every entry again.
  void releaseOrder() const {
    std::vector<const tEntry*>().swap(ordered);
    orderedBlock = orderedAt = 0;
  }

  // Every entry in the order entered, for work that needs no order.
  template <class Visit>
  void forEach(Visit visit) {
    for (const tBlock& block : blocks) {
      for (std::size_t at = 0; at < block.used;) {
        tEntry& entry = entryIn(block, at);
        at += recordBytes(entry);
        visit(entry);
      }
    }
  }

 private:
  // The entry of term, whose hash is hash, entered when new. REQUIRES: a
  // free slot.
  tRef enterHashed(std::string_view term, std::uint32_t hash);
  // Gives each term of counts its count in a pending posting.
  void enterPending(const tTermCounts& counts);
  // Makes the pending postings docID's; see addDocument.
  void settlePending(UINT docID, std::vector<tRef>* firstSeen);
  // The entry a slot refers to.
  tEntry* entryAt(std::uint32_t ref) const {
    const std::uint32_t unit = ref - 1;
    return &entryIn(blocks[unit >> kUnitBits],
                    std::size_t{unit & ((1u << kUnitBits) - 1)} * 8);
  }
  // Builds the entry of a new term; returns the reference a slot keeps.
  std::uint32_t add(std::string_view term);
  void grow();
  // Builds the table again after releaseLookup().
  void ensureLookup() const;
  // Whether n terms need more slots than there are. Three quarters full at
  // most: probes stay short, mostly within the cache line of the first, and
  // the table stays small beside the postings.
  bool isFull(std::size_t n) const { return 4 * n > 3 * slots.size(); }

  // Entries live in blocks, each followed by its term's bytes (unless long),
  // so that the probe that compares a term finds its postings header in the
  // same place. The entries of a block follow one another, in the order
  // entered. Against each term's bytes in an allocation of their own:
  // BM_TermIndexAddDocuments 14.8-16.5 to 20.3-22.1 M terms/s, BM_LoadFile
  // (25,000-file tree) 629-754 to 837-878 MB/s, and a query-only run that
  // reads that tree's collection 133.6-134.5 to 121.5-123.3 MB peak RSS.
  struct tBlock {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t used;
  };
  static constexpr std::size_t kInlineBytes = 512;
  // Blocks are addressed in units of eight bytes, the alignment of an entry:
  // a reference is the block number above kUnitBits and the unit below, plus
  // one.
  static constexpr unsigned kUnitBits = 13;
  static constexpr std::size_t kBlockBytes = std::size_t{8} << kUnitBits;
  // The reference to the entry at byte at of block number block.
  static std::uint32_t refOf(std::size_t block, std::size_t at) {
    return static_cast<std::uint32_t>((block << kUnitBits | at / 8) + 1);
  }
  // Where an entry's term begins, right after its length; a pointer to a
  // long term starts kPointerPad later, at the next multiple of eight.
  static constexpr std::size_t kTextAt = sizeof(tPostings) + sizeof(UINT);
  static constexpr std::size_t kPointerPad = (8 - kTextAt % 8) % 8;
  static std::size_t recordBytes(std::size_t termSize) {
    const std::size_t tail =
        termSize <= kInlineBytes ? termSize : kPointerPad + 8;
    return (kTextAt + tail + 7) & ~std::size_t{7};
  }
  static std::size_t recordBytes(const tEntry& entry) {
    return recordBytes(entry.size);
  }
  static tEntry& entryIn(const tBlock& block, std::size_t at) {
    return *std::launder(reinterpret_cast<tEntry*>(block.bytes.get() + at));
  }

  std::vector<tBlock> blocks;
  std::vector<std::unique_ptr<char[]>> longTerms;
  tPostingPool pool;
  tPostingArena arrays;   // For the postings that documents add.
  std::size_t count = 0;  // Entries.
  // Each slot holds a term's hash in its high half and its entry's reference
  // in the low half; 0 marks an empty slot.
  // Mutable only so that a lookup after releaseLookup() can rebuild it.
  mutable std::vector<std::uint64_t> slots;
  // The terms of the document being gathered that are counted by their
  // text. Kept between documents so that their memory is reused.
  tTermCounts byText;
  std::vector<tRef> found;  // The entry of each term entered.
  // REQUIRES: ref names an entry.
  void countInDocument(tRef ref) {
    counting.push_back(ref);
    if (counting.size() == kCountingChunk) countGathered();
  }
  // The entries whose postings end with the pending document.
  std::vector<tRef> pending;
  // Occurrences counted by reference and not yet in their postings: counted
  // a chunk at a time, in a pass that loads each entry and the end of its
  // postings well before it counts there.
  static constexpr std::size_t kCountingChunk = 4096;
  std::vector<tRef> counting;
  void countGathered();
  // Where the entries stood when countTerms first entered a term of the
  // document being gathered, if it has.
  struct tExtent {
    std::size_t blocks;
    std::size_t used;  // In the last block.
    std::size_t count;
    std::size_t longTerms;
  };
  tExtent documentStart{0, 0, 0, 0};
  bool startKnown = false;
  tExtent extent() const {
    return {blocks.size(), blocks.empty() ? 0 : blocks.back().used, count,
            longTerms.size()};
  }
  // Destroys the entries entered after at.
  void truncate(const tExtent& at);
  // Empties what gathers a document; pending postings stay as they are.
  void forgetDocument();
  // The entries in order, up to the place in blocks given below: those after
  // it are new.
  mutable std::vector<const tEntry*> ordered;
  mutable std::size_t orderedBlock = 0;
  mutable std::size_t orderedAt = 0;
};

#endif  // ENGINE_TERMINDEX_H_
