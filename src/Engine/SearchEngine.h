// The collection, its file, indexing and query execution.
#ifndef ENGINE_SEARCHENGINE_H_
#define ENGINE_SEARCHENGINE_H_

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/CollectionFile.h"
#include "Engine/CollectionImage.h"
#include "Engine/PostingList.h"
#include "Engine/Postings.h"
#include "Engine/RunAdditions.h"
#include "Engine/StoredCollection.h"
#include "Engine/TermCounts.h"
#include "Engine/TermIndex.h"
#include "Engine/UnchangedFiles.h"
#include "Engine/Weights.h"
#include "Matchers/Matcher.h"
#include "Rerankers/Reranker.h"
#include "Tokenizers/Tokenizer.h"

class tChangedBlocks;
class tCheckedLines;
class tImageWriter;

// A sparse TF-IDF vector over terms, iterated in byte order of the terms.
class tSpaceVector : public Map<std::string, double> {
 public:
  // The sum over the terms both hold, in this vector's term order.
  double dot(const tSpaceVector& other) const;
  // dot(other) / (norm * other.norm); 0 when either norm is 0, where there is
  // no angle.
  double cosine(const tSpaceVector& other) const;

  double norm = 0;  // Set by whoever fills the vector.
};

// The collection is what is stored, as loaded, together with what this run
// added: the postings of the documents it indexed, and the stored documents
// it indexed again. What is stored is read from the collection's image where
// one is trusted, else from the text file (tStoredCollection). A store
// merges the two in one pass.
class SearchEngine {
 public:
  // The collaborators stay the caller's and must outlive the engine.
  SearchEngine(Tokenizer* tokens, Matcher* chooser, Reranker* ranker);
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;
  ~SearchEngine();

  // The engine that matchers and rerankers consult. REQUIRES: published.
  static SearchEngine& published();
  static void publish(SearchEngine* engine);

  // Adds the document uri, or replaces the counts of the one already known
  // by that URI, reading its text from in to the end. Returns the number of
  // terms indexed, repeats included.
  UINT index(std::istream& in, const tDocURI& uri);
  // The same, count being the number of terms read. False, the collection
  // unchanged, when the stream went bad: its text is not known whole.
  bool index(std::istream& in, const tDocURI& uri, UINT& count);
  // The hash of the stop-word list documents are indexed with; 0, the
  // default, for none.
  void setStopWordsHash(std::uint64_t hash) {
    unchanged.setStopWordsHash(hash);
  }
  // Whether the stored document uri is the file open in file, none of it
  // read yet, as it was indexed: the same bytes, under the same stop-word
  // list, by a tokenizer chain of the same version (Tokenizer::chainVersion).
  // Then count is the token count it was indexed with, and it needs no
  // indexing again. Otherwise what was learnt of the file is kept for the
  // index of uri from file's stream that follows, which records the hash of
  // the bytes it reads, so that the next run can tell (tUnchangedFiles).
  bool isUnchanged(const tDocURI& uri, InputFile& file, UINT& count);

  // For a caller that reads and tokenizes files on threads of its own and
  // enters their documents here in order: what isUnchanged and index do,
  // apart. None is safe to call while another call on the engine runs.
  // A check of files for such a thread, as isUnchanged makes them.
  std::unique_ptr<tFileCheck> makeFileCheck() { return unchanged.makeCheck(); }
  // True, with its docID and the facts to compare its file with, where uri
  // is a stored document that this run has not indexed yet.
  bool storedFacts(const tDocURI& uri, UINT& docID, tDocFacts& facts) const;
  // Whether stored document docID is as stored still: not indexed again.
  bool isAsStored(UINT docID) const { return !isReindexed(docID); }
  // After a check found the file of stored document docID unchanged, while
  // isAsStored(docID): keeps what it learnt, as isUnchanged does.
  void keepUnchanged(UINT docID, const tFileCheck::tVerdict& verdict) {
    unchanged.keepUnchanged(docID, verdict);
  }
  // Adds the document uri, or replaces the counts of the one already known
  // by that URI, as index would from a text of these terms; facts, when not
  // null, are those its check learnt of its file, finished. REQUIRES: the
  // run's terms are in one part.
  void index(const tTermCounts& counts, const tDocURI& uri,
             const tDocFacts* facts);
  // The same in steps, for a caller that enters the terms of each part of
  // the run's terms on a thread of its own (tRunAdditions::setParts):
  // beginIndex gives uri its docID, then enterPart every part of its terms,
  // counted apart, before any other call on the engine but beginIndex,
  // whose document has no postings in the run yet (hasRunPostings), and
  // other enterPart calls. Calls for distinct parts may run at once while
  // partsAtOnce(); otherwise one after another.
  void setRunTermParts(unsigned count) { additions.setParts(count); }
  unsigned runTermParts() const { return additions.partCount(); }
  bool partsAtOnce() const { return additions.addsPartsAtOnce(); }
  // Whether the run holds postings of uri, which it indexed before.
  bool hasRunPostings(const tDocURI& uri) const;
  UINT beginIndex(const tDocURI& uri, const tDocFacts* facts);
  void enterPart(unsigned part, const tTermCounts& counts, UINT docID) {
    additions.addPart(part, counts, docID);
  }
  // Once every document is entered: orders the terms of part, which the
  // store does otherwise. Calls for distinct parts may run at once.
  void orderPart(unsigned part) const { additions.orderPart(part); }
  // Then merges the parts' orders on several threads, as
  // tRunAdditions::beginMerge says.
  void beginMerge(unsigned ranges) const { additions.beginMerge(ranges); }
  void mergeRange(unsigned range) const { additions.mergeRange(range); }
  void endMerge() const { additions.endMerge(); }

  // The postings of term, or null; never creates one. Valid until the
  // collection changes.
  const tPostings* findPostings(std::string_view term) const;
  // Erases docID from every posting map; the terms stay, possibly empty.
  void removeDocument(UINT docID);

  // What the last load found.
  using tLoad = tStoredCollection::tLoad;

  // Replaces the collection by the file's, read from its image when that
  // matches it. False when the file is missing or cannot be opened or read
  // through, or is not a whole collection; the collection is then empty.
  // fileName is used as it is: a symbolic link there is not followed, to the
  // file or to an image beside it.
  bool load(const std::string& fileName);
  tLoad lastLoad() const { return storedPart.lastLoad(); }
  // Writes the whole collection to fileName, replacing it in one step, and
  // its image beside it, in one pass. A file that was read and found no
  // collection is kept as fileName + ".corrupt" (or ".corrupt.2" and on,
  // never over one kept before). False, writing nothing, where the last load
  // could not read the file, or the file there is one this process may not
  // write; false when the collection could not be written, the old file then
  // untouched. An image that could not be written is removed: the file alone
  // answers the same. After a store the collection is read from the image it
  // wrote.
  bool store(const std::string& fileName);
  // Threads a store may make its parts on; 1, the default, for this one
  // alone: the same bytes either way.
  void setStoreThreads(unsigned threads) { storeThreads = threads; }

  // Runs queryString through the tokenizer chain into terms, the matcher and
  // the reranker into results. Returns the number of matched documents,
  // which may exceed results.size().
  UINT query(const std::string& queryString, std::vector<tMatchedDoc>& results,
             tTermList& terms);

  // The postings of term for a query. Valid until the collection changes.
  tPostingList postingsOf(std::string_view term) const;

  // Fills out with the TF-IDF weight of every term of document docID.
  void buildDocVector(UINT docID, tSpaceVector& out) const;
  // The norms buildDocVector would give each of docIDs, summed in the same
  // order.
  std::vector<double> docNorms(const std::vector<UINT>& docIDs) const;
  // Fills out with docID's weights for only the terms of over, and the given
  // norm: all that a cosine with over needs.
  void buildDocVectorOver(UINT docID, const tSpaceVector& over, double norm,
                          tSpaceVector& out) const;

  UINT numDocs() const { return storedPart.numDocs() + newURIs.size(); }
  std::vector<tDocURI> documents() const;
  std::string_view documentURI(UINT docID) const;
  UINT numTerms() const;

 private:
  void clear();
  // The docID uri is to be indexed as, what it held removed.
  UINT placeDocument(const tDocURI& uri);
  // Whether anything was indexed since the load or the store. A document
  // without terms adds no postings, yet changes the number of documents
  // that every weight, and so every stored norm, is taken over.
  bool changed() const {
    return !additions.empty() || numDocs() != storedPart.numDocs();
  }
  bool isReindexed(UINT docID) const { return additions.isReindexed(docID); }
  // Calls visit(term, postings, n) for every term of the collection as it
  // stands, in ascending byte order, postings by ascending docID.
  template <class Visit>
  void forEachTerm(Visit visit) const;
  // Every document's norm, indexed by docID.
  std::vector<double> allDocNorms() const;
  bool storeOnce(const std::string& fileName, bool& faulted);
  // Writes the term lines, and to img, when not null, the rest of the image
  // but the URIs' lines: from every term where no image is used; from what
  // changed, copying the rest, where one is. Throws CollectionImage::tFault.
  void writeWhole(tCollectionWriter& text, tImageWriter* img) const;
  void writeChanges(tCollectionWriter& text, tCheckedLines& old,
                    tImageWriter* img) const;
  // The rest of the image after a store from it wrote the blocks: every
  // document's list, given the identity of each of the run's terms, with
  // the number of tokens of each document of the run, by docID, in tokens;
  // the term table and the document table.
  void writeChangedLists(const std::vector<UINT>& freshID, tImageWriter& img,
                         std::vector<UINT>& tokens) const;
  void writeChangedTables(const tChangedBlocks& blocks,
                          const std::vector<UINT>& runTokens,
                          tImageWriter& img) const;
  // Writes every URI's line, copying the stored ones' through old, when not
  // null, where it can; returns where they went. Throws
  // CollectionImage::tFault.
  tLine writeURIs(tCollectionWriter& text, tCheckedLines* old) const;
  // Puts the stored file's line as old gives it, or calls write() to write
  // it instead where its bytes are not as recorded.
  template <class Write>
  static void copyOrWrite(tCollectionWriter& text, tCheckedLines& old,
                          tLine line, Write write);
  // What the image records of docID.
  tDocFacts factsOf(UINT docID, UINT tokens) const;
  // Whether a store to fileName would write what is there already: nothing
  // changed, and fileName is still the file the image mirrors.
  bool storesNothingNew(const std::string& fileName) const;

  tStoredCollection storedPart;  // What the load or the last store read.
  // The URIs of the documents this run added, their docIDs following the
  // stored ones'.
  tURITable newURIs;

  tRunAdditions additions;  // What this run added.
  // What this run learnt of the files of the documents it indexed.
  tUnchangedFiles unchanged;

  unsigned storeThreads = 1;

  Tokenizer* tokenizer;
  Matcher* matcher;
  Reranker* reranker;

  // Lists merged for queries, maps for findPostings and every norm, kept
  // until the collection changes.
  mutable std::unordered_map<std::string, std::vector<tPosting>> merged;
  mutable std::unordered_map<std::string, tPostings> found;
  mutable std::vector<double> norms;
};

#endif  // ENGINE_SEARCHENGINE_H_
