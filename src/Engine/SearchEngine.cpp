#include "Engine/SearchEngine.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "Common/AtomicFile.h"
#include "Engine/CollectionFile.h"

namespace {

SearchEngine* theEngine = nullptr;

// Adds each posting's weight squared into sums[slot[docID]], skipping the
// documents whose slot is negative, term by term in ascending order, as
// buildDocVector adds them: the sums come out the same to the bit.
void addSquaredWeights(const tTermIndex& terms, double numDocs,
                       const std::vector<int>* slot,
                       std::vector<double>& sums) {
  // Most counts are small: their factor is looked up, not recomputed.
  double smallTf[64];
  for (UINT tf = 1; tf < 64; ++tf) smallTf[tf] = tfWeight(tf);
  for (const tTermIndex::tEntry* entry : terms.inOrder()) {
    if (entry->postings.empty()) continue;
    const double idf = idfWeight(numDocs, entry->postings.size());
    for (const tPosting& posting : entry->postings) {
      const int at =
          slot ? (*slot)[posting.docID] : static_cast<int>(posting.docID);
      if (at < 0) continue;
      const double weight =
          idf * (posting.termCount < 64 ? smallTf[posting.termCount]
                                        : tfWeight(posting.termCount));
      sums[at] += weight * weight;
    }
  }
  for (double& sum : sums) sum = std::sqrt(sum);
}

}  // namespace

double tSpaceVector::dot(const tSpaceVector& other) const {
  double sum = 0;
  for (const auto& [term, weight] : *this) {
    const auto there = other.find(term);
    if (there != other.end()) sum += weight * there->second;
  }
  return sum;
}

double tSpaceVector::cosine(const tSpaceVector& other) const {
  if (norm == 0 || other.norm == 0) return 0;
  const double cosResult = dot(other) / (norm * other.norm);
  assert(cosResult <= 1.001);
  return cosResult;
}

double idfWeight(double numDocs, UINT df) {
  return std::log(numDocs / static_cast<double>(df));
}

double tfWeight(UINT tf) { return 1 + std::log(static_cast<double>(tf)); }

double tfidfWeight(double numDocs, UINT df, UINT tf) {
  return idfWeight(numDocs, df) * tfWeight(tf);
}

SearchEngine::SearchEngine(Tokenizer* tokens, Matcher* chooser,
                           Reranker* ranker)
    : tokenizer(tokens), matcher(chooser), reranker(ranker) {}

SearchEngine& SearchEngine::published() {
  assert(theEngine != nullptr);
  return *theEngine;
}

void SearchEngine::publish(SearchEngine* engine) { theEngine = engine; }

UINT SearchEngine::index(std::istream& in, const tDocURI& uri) {
  UINT count = 0;
  index(in, uri, count);
  return count;
}

bool SearchEngine::index(std::istream& in, const tDocURI& uri, UINT& count) {
  count = 0;
  // Terms are viewed where the chain holds them; the term index copies each
  // once per document.
  std::string_view term;
  tokenizer->setInput(&in);
  termByDoc.discardDocument();
  while (tokenizer->nextTokenView(term)) {
    assert(term.size() > 0);
    ++count;
    termByDoc.countInDocument(term);
  }
  // Only a whole text replaces what the collection knew of the document.
  if (in.bad()) {
    termByDoc.discardDocument();
    return false;
  }
  UINT docID;
  const auto known = docIDByURI.find(std::string_view(uri));
  if (known == docIDByURI.end()) {
    docID = numDocs();
    docID2URI.push_back(uri);
    docIDByURI.insert(docID);
    if (docTermsBuilt) docTerms.emplace_back();
  } else {
    docID = *known;
    removeDocument(docID);
  }
  termByDoc.addDocument(docID, docTermsBuilt ? &docTerms[docID] : nullptr);
  return true;
}

const tPostings* SearchEngine::findPostings(std::string_view term) const {
  return termByDoc.find(term);
}

void SearchEngine::ensureDocTerms() {
  if (docTermsBuilt) return;
  docTerms.assign(docID2URI.size(), {});
  termByDoc.forEach([this](tTermIndex::tEntry& entry) {
    for (const tPosting& posting : entry.postings) {
      docTerms[posting.docID].push_back(&entry.postings);
    }
  });
  docTermsBuilt = true;
}

void SearchEngine::removeDocument(UINT docID) {
  ensureDocTerms();
  if (docID >= docTerms.size()) return;
  for (tPostings* postings : docTerms[docID]) postings->erase(docID);
  docTerms[docID].clear();
}

void SearchEngine::clear() {
  docID2URI.clear();
  termByDoc.clear();
  docIDByURI.clear();
  docTerms.clear();
  docTermsBuilt = false;
}

void SearchEngine::rebuildURIIndex() {
  docIDByURI.clear();
  docIDByURI.reserve(docID2URI.size());
  for (UINT docID = 0; docID < numDocs(); ++docID) {
    docIDByURI.insert(docID);  // Keeps the first.
  }
}

bool SearchEngine::load(const std::string& fileName) {
  loadResult = readFile(fileName);
  return loadResult == tLoad::kLoaded;
}

SearchEngine::tLoad SearchEngine::readFile(const std::string& fileName) {
  struct stat info;
  if (::lstat(fileName.c_str(), &info) != 0) {
    return errno == ENOENT ? tLoad::kMissing : tLoad::kUnreadable;
  }
  // Anything but a regular file is never opened (a FIFO would block, a
  // device could be touched), and a link left here is one not to follow.
  if (!S_ISREG(info.st_mode)) return tLoad::kUnreadable;
  const int fd =
      ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tLoad::kUnreadable;
  if (loadImage(fileName)) {
    ::close(fd);
    return tLoad::kLoaded;
  }
  clear();
  bool readFailed = false;
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  readCollection(fd, docID2URI, termByDoc, &readFailed);
  ::close(fd);
  if (!ok) {
    clear();
    return readFailed ? tLoad::kUnreadable : tLoad::kNotACollection;
  }
  rebuildURIIndex();
  return tLoad::kLoaded;
}

bool SearchEngine::store(const std::string& fileName) {
  // What could not be read may hold documents that this run knows nothing
  // of: replacing it would lose them.
  if (loadResult == tLoad::kUnreadable) return false;
  // Nor is a file replaced that this user could not have written in place.
  struct stat info;
  if (::lstat(fileName.c_str(), &info) == 0) {
    const int fd = ::open(fileName.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
  }
  // The store holds the terms' order and the image's table besides the
  // collection, and looks up no term: the table that finds them, rebuilt at
  // the next lookup, need not add to that.
  termByDoc.releaseLookup();
  const bool stored = replaceFile(
      fileName, loadResult != tLoad::kLoaded,
      [this](int fd) { return writeCollection(fd, docID2URI, termByDoc); });
  if (!stored) return false;
  loadResult = tLoad::kLoaded;
  // Only after the file: a run stopped in between leaves an image of the
  // file before, which no longer matches it and so is never believed.
  CollectionImage::write(fileName, docID2URI, termByDoc, allDocNorms());
  return true;
}

bool SearchEngine::loadImage(const std::string& fileName) {
  CollectionImage loaded;
  if (!loaded.open(fileName)) return false;
  clear();
  if (!loaded.copyInto(docID2URI, termByDoc)) {
    clear();
    return false;
  }
  rebuildURIIndex();
  return true;
}

bool SearchEngine::openImage(const std::string& fileName) {
  clear();
  // As load: a link left at fileName is not followed, to the file or to an
  // image beside it.
  struct stat info;
  return ::lstat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         image.open(fileName);
}

void SearchEngine::closeImage() { image.close(); }

tPostingList SearchEngine::postingsOf(std::string_view term) const {
  if (image.isOpen()) return image.find(term);
  const tPostings* postings = termByDoc.find(term);
  return postings ? tPostingList(*postings) : tPostingList();
}

std::string_view SearchEngine::documentURI(UINT docID) const {
  return image.isOpen() ? image.uri(docID) : docID2URI[docID];
}

UINT SearchEngine::query(const std::string& queryString,
                         std::vector<tMatchedDoc>& results, tTermList& terms) {
  std::istringstream text(queryString + " ");
  tokenizer->setInput(&text);
  tokenizer->tokenize(terms);
  tokenizer->setInput(static_cast<std::istream*>(nullptr));  // text dies here.
  tMatchSet matches;
  const UINT count = matcher->match(terms, matches);
  reranker->rerank(terms, matches, results);
  return count;
}

void SearchEngine::buildDocVector(UINT docID, tSpaceVector& out) const {
  out.clear();
  out.norm = 0;
  const double numDocs = static_cast<double>(docID2URI.size());
  for (const tTermIndex::tEntry* entry : termByDoc.inOrder()) {
    const tPosting* posting = entry->postings.find(docID);
    if (posting == nullptr) continue;
    const double weight =
        tfidfWeight(numDocs, entry->postings.size(), posting->termCount);
    out.emplace_hint(out.end(), entry->term(), weight);
    out.norm += weight * weight;
  }
  out.norm = std::sqrt(out.norm);
}

std::vector<double> SearchEngine::docNorms(
    const std::vector<UINT>& docIDs) const {
  std::vector<double> norms(docIDs.size(), 0.0);
  if (image.isOpen()) {
    for (std::size_t i = 0; i < docIDs.size(); ++i) {
      norms[i] = image.norm(docIDs[i]);
    }
    return norms;
  }
  if (docIDs.empty()) return norms;
  // Where each wanted document's sum is kept; -1 for the others.
  std::vector<int> slot(docID2URI.size(), -1);
  for (std::size_t i = 0; i < docIDs.size(); ++i) {
    slot[docIDs[i]] = static_cast<int>(i);
  }
  addSquaredWeights(termByDoc, static_cast<double>(docID2URI.size()), &slot,
                    norms);
  return norms;
}

std::vector<double> SearchEngine::allDocNorms() const {
  std::vector<double> norms(docID2URI.size(), 0.0);
  addSquaredWeights(termByDoc, static_cast<double>(docID2URI.size()), nullptr,
                    norms);
  return norms;
}

void SearchEngine::buildDocVectorOver(UINT docID, const tSpaceVector& over,
                                      double norm, tSpaceVector& out) const {
  out.clear();
  const double numDocs = static_cast<double>(this->numDocs());
  for (const auto& entry : over) {
    const tPostingList postings = postingsOf(entry.first);
    const tPosting* posting = postings.find(docID);
    if (posting == nullptr) continue;
    out.emplace_hint(out.end(), entry.first,
                     tfidfWeight(numDocs, postings.size(), posting->termCount));
  }
  out.norm = norm;
}

void printTermList(std::ostream& out, const tTermList& terms) {
  out << "[ ";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out << " , ";
    out << terms[i];
  }
  out << "]";
}
