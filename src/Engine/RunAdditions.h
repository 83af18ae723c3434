// What a run added to the collection it loaded.
#ifndef ENGINE_RUNADDITIONS_H_
#define ENGINE_RUNADDITIONS_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/PostingList.h"
#include "Engine/Postings.h"
#include "Engine/TermCounts.h"
#include "Engine/TermIndex.h"
#include "Tokenizers/Tokenizer.h"

// Merges two lists ascending by docID, of distinct docIDs, into out.
void mergeLists(const tPosting* a, UINT na, const tPosting* b, UINT nb,
                std::vector<tPosting>& out);

// The postings of the documents a run indexed, and the stored documents it
// indexed again, one bit each: what the stored collection's postings no
// longer tell of them. Once a document is indexed twice in the run, the
// postings each document of the run appears in are kept too, so that
// indexing one again costs its own terms.
class tRunAdditions {
 public:
  tRunAdditions() = default;
  tRunAdditions(const tRunAdditions&) = delete;
  tRunAdditions& operator=(const tRunAdditions&) = delete;

  // Counts every term of tokenizer's input, to its end, into the document
  // being gathered, adding the number of terms read to count; forgets first
  // what an earlier gathering cut short by an exception left.
  void gather(Tokenizer* tokenizer, UINT& count);
  // Forgets the document being gathered.
  void discardDocument() {
    if (added.discardDocument()) marks = 0;
  }
  // Gives the document gathered the postings of docID. REQUIRES: docID has
  // none (removeDocument).
  void addDocument(UINT docID);
  // Gives docID the postings of counts, as gathering the same terms would.
  // REQUIRES: docID has none; no document is being gathered; the terms are
  // in one part (setParts).
  void addDocument(const tTermCounts& counts, UINT docID);

  // The terms may be kept in parts, each term in the part partOf gives it,
  // so that threads may each enter the terms of one part: parts of one
  // document's terms, counted apart, go each to addPart of their part, all
  // of it before another document is added or removed. A store reads the
  // parts merged in byte order. Documents are gathered (gather, addDocument
  // above) only where there is one part. REQUIRES: empty().
  void setParts(unsigned count);
  unsigned partCount() const {
    return static_cast<unsigned>(moreParts.size()) + 1;
  }
  // The part of the term of hash termHash(term).
  static unsigned partOf(std::uint32_t hash, unsigned count) {
    return static_cast<unsigned>((std::uint64_t{hash * 0x9E3779B1u} * count) >>
                                 32);
  }
  // Whether addPart may be called on several parts at once; else it must
  // be one part after another.
  bool addsPartsAtOnce() const { return !addedTermsKept; }
  // Gives docID the postings of counts, the terms of part part. REQUIRES:
  // docID has no postings in that part; every term of counts is part's.
  void addPart(unsigned part, const tTermCounts& counts, UINT docID);
  // Takes docID's postings out where this run indexed it, and marks it
  // indexed again where it is one of the first storedDocs, stored before.
  void removeDocument(UINT docID, UINT storedDocs);

  // Whether docID is a stored document indexed again.
  bool isReindexed(UINT docID) const {
    return reindexedCount > 0 && docID / 64 < reindexed.size() &&
           (reindexed[docID / 64] >> (docID % 64)) & 1;
  }
  // Whether the run entered no term and indexed no stored document again.
  bool empty() const {
    if (reindexedCount != 0 || !added.empty()) return false;
    for (const std::unique_ptr<tTermIndex>& part : moreParts) {
      if (!part->empty()) return false;
    }
    return true;
  }

  // The run's postings of term, or null.
  const tPostings* find(std::string_view term) const {
    if (moreParts.empty()) return added.find(term);
    return partAt(partOf(termHash(term), partCount())).find(term);
  }
  // Every term the run holds postings of, in ascending byte order. Valid
  // until the next document is added.
  const std::vector<const tTermIndex::tEntry*>& inOrder() const;
  // Orders the terms of part part, which inOrder would do first: calls for
  // distinct parts may run at once, on threads of their own.
  void orderPart(unsigned part) const { partAt(part).inOrder(); }
  // The merge that inOrder makes of the parts' orders, made on several
  // threads instead: beginMerge(ranges) on one, then mergeRange(r) for
  // every r below ranges, at once on as many threads, then endMerge() on
  // the first. REQUIRES: every part ordered, no document added since.
  void beginMerge(unsigned ranges) const;
  void mergeRange(unsigned range) const;
  void endMerge() const;
  // A term's postings as the run leaves them, given its stored postings and
  // the run's (fresh, or null for none): the stored ones of the documents
  // not indexed again, merged with the run's. Built, where they differ from
  // stored, in kept or both, which it may change.
  tPostingList over(tPostingList stored, const tPostings* fresh,
                    std::vector<tPosting>& kept,
                    std::vector<tPosting>& both) const;
  // over() of term, in a list of its own.
  std::vector<tPosting> postingsOver(tPostingList stored,
                                     std::string_view term) const;
  // For work that looks no term up (tTermIndex::releaseLookup).
  void releaseLookup();
  void clear();

 private:
  // Adds what add(firstSeen) enters to docID's postings.
  template <class Add>
  void addWith(UINT docID, Add add);

  tTermIndex& partAt(unsigned part) {
    return part == 0 ? added : *moreParts[part - 1];
  }
  const tTermIndex& partAt(unsigned part) const {
    return part == 0 ? added : *moreParts[part - 1];
  }

  tTermIndex added;  // Part 0, the only one unless there are more.
  std::vector<std::unique_ptr<tTermIndex>> moreParts;
  // Every part's terms in order, merged; of the parts as they were while
  // merges is changes, which every clear() moves on.
  mutable std::vector<const tTermIndex::tEntry*> mergedOrder;
  mutable std::uint64_t merges = 0;
  std::uint64_t changes = 1;
  // The orders merged, and where each range of a merge on several threads
  // starts in each (a row for each range, and one for the ends).
  mutable std::vector<const std::vector<const tTermIndex::tEntry*>*> orders;
  mutable std::vector<std::vector<std::size_t>> rangeStarts;
  std::vector<std::uint64_t> reindexed;
  UINT reindexedCount = 0;
  std::unordered_map<UINT, std::vector<tPostings*>> addedTerms;
  bool addedTermsKept = false;
  std::vector<tTermIndex::tRef> firstSeen;  // Reused by every document.
  // The tokenizer's marks epoch whose marks name entries of added; 0 for
  // none.
  std::uint64_t marks = 0;
};

#endif  // ENGINE_RUNADDITIONS_H_
