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

double tfidfWeight(double numDocs, UINT df, UINT tf) {
  return std::log(numDocs / static_cast<double>(df)) *
         (1 + std::log(static_cast<double>(tf)));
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
  UINT docID;
  const auto known = docIDByURI.find(uri);
  if (known == docIDByURI.end()) {
    docID = numDocs();
    docID2URI.push_back(uri);
    docIDByURI.emplace(uri, docID);
    if (docTermsBuilt) docTerms.emplace_back();
  } else {
    docID = known->second;
    removeDocument(docID);
  }
  std::vector<tPostings*>* ownTerms =
      docTermsBuilt ? &docTerms[docID] : nullptr;
  UINT count = 0;
  std::string& term = scratch;
  tokenizer->setInput(&in);
  termByDoc.discardDocument();
  while (tokenizer->nextToken(term)) {
    assert(term.size() > 0);
    ++count;
    termByDoc.countInDocument(term);
  }
  termByDoc.addDocument(docID, ownTerms);
  return count;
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
    docIDByURI.emplace(docID2URI[docID], docID);  // Keeps the first.
  }
}

bool SearchEngine::load(const std::string& fileName) {
  loadedCorrupt = false;
  struct stat info;
  const bool isFile =
      ::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // Anything but a regular file is never opened: a FIFO would block.
  const int fd =
      isFile ? ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) {
    loadedCorrupt = isFile;
    return false;
  }
  clear();
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  readCollection(fd, docID2URI, termByDoc);
  ::close(fd);
  if (!ok) {
    clear();
    loadedCorrupt = true;
    return false;
  }
  rebuildURIIndex();
  return true;
}

bool SearchEngine::store(const std::string& fileName) {
  const bool stored = replaceFile(fileName, loadedCorrupt, [this](int fd) {
    return writeCollection(fd, docID2URI, termByDoc);
  });
  if (stored) loadedCorrupt = false;
  return stored;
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
    out.emplace_hint(out.end(), entry->term, weight);
    out.norm += weight * weight;
  }
  out.norm = std::sqrt(out.norm);
}

std::vector<double> SearchEngine::docNorms(
    const std::vector<UINT>& docIDs) const {
  std::vector<double> norms(docIDs.size(), 0.0);
  if (docIDs.empty()) return norms;
  // Where each wanted document's sum is kept; -1 for the others.
  std::vector<int> slot(docID2URI.size(), -1);
  for (std::size_t i = 0; i < docIDs.size(); ++i) {
    slot[docIDs[i]] = static_cast<int>(i);
  }
  const double numDocs = static_cast<double>(docID2URI.size());
  // Terms in ascending order, as buildDocVector adds them.
  for (const tTermIndex::tEntry* entry : termByDoc.inOrder()) {
    for (const tPosting& posting : entry->postings) {
      const int at = slot[posting.docID];
      if (at < 0) continue;
      const double weight =
          tfidfWeight(numDocs, entry->postings.size(), posting.termCount);
      norms[at] += weight * weight;
    }
  }
  for (double& norm : norms) norm = std::sqrt(norm);
  return norms;
}

void SearchEngine::buildDocVectorOver(UINT docID, const tSpaceVector& over,
                                      double norm, tSpaceVector& out) const {
  out.clear();
  const double numDocs = static_cast<double>(docID2URI.size());
  for (const auto& entry : over) {
    const tPostings* postings = termByDoc.find(entry.first);
    const tPosting* posting = postings ? postings->find(docID) : nullptr;
    if (posting == nullptr) continue;
    out.emplace_hint(
        out.end(), entry.first,
        tfidfWeight(numDocs, postings->size(), posting->termCount));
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
