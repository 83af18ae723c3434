// The collection, its file, indexing and query execution.
#ifndef ENGINE_SEARCHENGINE_H_
#define ENGINE_SEARCHENGINE_H_

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/CollectionImage.h"
#include "Engine/PostingList.h"
#include "Engine/Postings.h"
#include "Engine/TermIndex.h"
#include "Matchers/Matcher.h"
#include "Rerankers/Reranker.h"
#include "Tokenizers/Tokenizer.h"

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

// The TF-IDF weight of a term held tf times, where df of numDocs documents
// hold it:
//   weight = ln(numDocs / df) * (1 + ln tf)
// computed as idfWeight(numDocs, df) * tfWeight(tf), so that work over many
// postings can take the factors apart and still get the same bits.
double tfidfWeight(double numDocs, UINT df, UINT tf);
double idfWeight(double numDocs, UINT df);
double tfWeight(UINT tf);

class SearchEngine {
 public:
  // The collaborators stay the caller's and must outlive the engine.
  SearchEngine(Tokenizer* tokens, Matcher* chooser, Reranker* ranker);
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;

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
  // The postings of term, or null; never creates one.
  const tPostings* findPostings(std::string_view term) const;
  // Erases docID from every posting map; the terms stay, possibly empty.
  void removeDocument(UINT docID);

  // What the last load found.
  enum class tLoad { kLoaded, kMissing, kUnreadable, kNotACollection };

  // Replaces the collection by the file's, read from its image when that
  // matches it and holds together. False when the file is missing or cannot
  // be opened or read through (the collection unchanged, or emptied after a
  // failed read), or is not a whole collection (the collection emptied).
  // fileName is used as it is: a symbolic link there is not followed.
  bool load(const std::string& fileName);
  tLoad lastLoad() const { return loadResult; }
  // Writes the whole collection to fileName, replacing it in one step, then
  // its image beside it. A file that was read and found no collection is
  // kept as fileName + ".corrupt" (or ".corrupt.2" and on, never over one
  // kept before). False, writing nothing, where the last load could not
  // read the file, or the file there is one this process may not write;
  // false when the collection could not be written, the old file then
  // untouched. An image that could not be written is removed: the file alone
  // answers the same.
  bool store(const std::string& fileName);

  // Answers queries from the image of fileName instead of the collection,
  // when there is one that matches it; then only query, numDocs and
  // documentURI may be used, and a query raises CollectionImage::tFault
  // where the image does not hold together. False when there is none.
  bool openImage(const std::string& fileName);
  // Back to the collection, which is empty after openImage.
  void closeImage();

  // Runs queryString through the tokenizer chain into terms, the matcher and
  // the reranker into results. Returns the number of matched documents,
  // which may exceed results.size().
  UINT query(const std::string& queryString, std::vector<tMatchedDoc>& results,
             tTermList& terms);

  // The postings of term for a query, from the image when one is open.
  tPostingList postingsOf(std::string_view term) const;

  // Fills out with the TF-IDF weight of every term of document docID.
  void buildDocVector(UINT docID, tSpaceVector& out) const;
  // The norms buildDocVector would give each of docIDs, in one pass over the
  // collection, summed in the same order.
  std::vector<double> docNorms(const std::vector<UINT>& docIDs) const;
  // Fills out with docID's weights for only the terms of over, and the given
  // norm: all that a cosine with over needs.
  void buildDocVectorOver(UINT docID, const tSpaceVector& over, double norm,
                          tSpaceVector& out) const;

  UINT numDocs() const {
    return image.isOpen() ? image.numDocs()
                          : static_cast<UINT>(docID2URI.size());
  }
  const std::vector<tDocURI>& documents() const { return docID2URI; }
  std::string_view documentURI(UINT docID) const;
  UINT numTerms() const { return termByDoc.size(); }

 private:
  void clear();
  tLoad readFile(const std::string& fileName);
  void rebuildURIIndex();
  // Builds docTerms for documents the collection had before this run.
  void ensureDocTerms();
  // Loads the collection from the image of fileName, when one matches it
  // and holds together throughout; false, the collection empty, when not.
  bool loadImage(const std::string& fileName);
  // Every document's norm, indexed by docID.
  std::vector<double> allDocNorms() const;

  std::vector<tDocURI> docID2URI;
  tTermIndex termByDoc;
  Tokenizer* tokenizer;
  Matcher* matcher;
  Reranker* reranker;

  // Hashes and compares documents by their URIs in docID2URI, so that the
  // index of URIs holds only numbers, not a second copy of every URI.
  struct tURIHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view uri) const {
      return std::hash<std::string_view>()(uri);
    }
    std::size_t operator()(UINT docID) const { return (*this)((*uris)[docID]); }
    const std::vector<tDocURI>* uris;
  };
  struct tURIEqual {
    using is_transparent = void;
    std::string_view uriOf(std::string_view uri) const { return uri; }
    std::string_view uriOf(UINT docID) const { return (*uris)[docID]; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return uriOf(a) == uriOf(b);
    }
    const std::vector<tDocURI>* uris;
  };
  // The first document of each URI.
  std::unordered_set<UINT, tURIHash, tURIEqual> docIDByURI{
      0, tURIHash{&docID2URI}, tURIEqual{&docID2URI}};
  // Postings each document appears in, so that indexing a URI again costs
  // its own terms, not the whole collection. Built on first need.
  std::vector<std::vector<tPostings*>> docTerms;
  bool docTermsBuilt = false;
  tLoad loadResult = tLoad::kMissing;
  CollectionImage image;  // Open only in a run that just queries.
};

// Writes terms as "[ a , b , c]".
void printTermList(std::ostream& out, const tTermList& terms);

#endif  // ENGINE_SEARCHENGINE_H_
