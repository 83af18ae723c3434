#include "Engine/SearchEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <sstream>
#include <string_view>

#include "Common/AtomicFile.h"
#include "Common/FileTrust.h"
#include "Common/RegularFile.h"
#include "Engine/CheckedLines.h"
#include "Engine/CollectionFile.h"

namespace {

SearchEngine* theEngine = nullptr;

// Sums each document's weights squared, term by term in ascending order, as
// buildDocVector adds them: the norms come out the same to the bit.
class tNormSums {
 public:
  tNormSums(UINT numDocs) : sums(numDocs, 0.0), docs(numDocs) {
    // Most counts and most document frequencies are small: their factors
    // are looked up, the same bits as computed.
    for (UINT tf = 1; tf < 64; ++tf) smallTf[tf] = tfWeight(tf);
    for (UINT df = 1; df < kSmallDf; ++df) smallIdf[df] = idfWeight(docs, df);
  }
  void add(const tPosting* first, UINT n) {
    if (n == 0) return;
    const double idf = idfOf(n);
    for (const tPosting* posting = first; posting != first + n; ++posting) {
      sums[posting->docID] += squared(idf, posting->termCount);
    }
  }
  // The same, adding each count to tokens[docID] too.
  void add(const tPosting* first, UINT n, std::vector<UINT>& tokens) {
    if (n == 0) return;
    const double idf = idfOf(n);
    for (const tPosting* posting = first; posting != first + n; ++posting) {
      sums[posting->docID] += squared(idf, posting->termCount);
      tokens[posting->docID] += posting->termCount;
    }
  }
  std::vector<double> finish() {
    for (double& sum : sums) sum = std::sqrt(sum);
    return std::move(sums);
  }

 private:
  static constexpr UINT kSmallDf = 1024;

  double idfOf(UINT df) const {
    return df < kSmallDf ? smallIdf[df] : idfWeight(docs, df);
  }
  double squared(double idf, UINT tf) const {
    const double weight = idf * (tf < 64 ? smallTf[tf] : tfWeight(tf));
    return weight * weight;
  }

  std::vector<double> sums;
  double docs;
  double smallTf[64];
  double smallIdf[kSmallDf];
};

// Merges two lists ascending by docID, of distinct docIDs, into out.
void mergeLists(const tPosting* a, UINT na, const tPosting* b, UINT nb,
                std::vector<tPosting>& out) {
  out.resize(na + nb);
  std::merge(
      a, a + na, b, b + nb, out.begin(),
      [](const tPosting& x, const tPosting& y) { return x.docID < y.docID; });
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

SearchEngine::~SearchEngine() {
  if (textFd >= 0) ::close(textFd);
}

SearchEngine& SearchEngine::published() {
  assert(theEngine != nullptr);
  return *theEngine;
}

void SearchEngine::publish(SearchEngine* engine) { theEngine = engine; }

template <class F>
decltype(auto) SearchEngine::guarded(F f) const {
  try {
    return f();
  } catch (const CollectionImage::tFault&) {
    fallBack();
    return f();
  }
}

void SearchEngine::fallBack() const {
  if (!imageUsed) return;
  std::vector<tDocURI> stored;
  termByDoc.clear();
  const bool read = textFd >= 0 && ::lseek(textFd, 0, SEEK_SET) == 0 &&
                    readCollection(textFd, stored, termByDoc) &&
                    stored.size() == imageDocs;
  if (!read) {
    // The file the image matched no longer reads: nothing stored is known,
    // and no store may replace it.
    termByDoc.clear();
    stored.assign(imageDocs, tDocURI());
    storedLost = true;
  }
  stored.insert(stored.end(), std::make_move_iterator(docID2URI.begin()),
                std::make_move_iterator(docID2URI.end()));
  docID2URI = std::move(stored);
  imageUsed = false;
  imageDocs = 0;
  const_cast<SearchEngine*>(this)->rebuildURIIndex();
}

bool SearchEngine::findStored(std::string_view uri, UINT& docID) const {
  const auto known = docIDByURI.find(uri);
  if (known != docIDByURI.end()) {
    docID = imageDocs + *known;
    return docID < storedDocs;
  }
  return guarded([&] { return imageUsed && image.findURI(uri, docID); });
}

UINT SearchEngine::index(std::istream& in, const tDocURI& uri) {
  UINT count = 0;
  index(in, uri, count);
  return count;
}

bool SearchEngine::index(std::istream& in, const tDocURI& uri, UINT& count) {
  count = 0;
  tokenizer->setInput(&in);
  // What an index cut short by an exception gathered, and the terms it
  // entered, which the marks may name.
  if (added.discardDocument()) marks = 0;
  // A token's mark is the reference of its term's entry in added: a
  // repeated word costs no lookup, where it cost two (the document's count
  // table and added's). TermIndexBench: 18.8-22.0 M terms/s by their text,
  // 29.4-34.0 M by their marks.
  if (marks == 0 || tokenizer->marksEpoch() != marks) {
    marks = tokenizer->startMarks();
  }
  static_assert(Tokenizer::kUnmarked == 0 &&
                    Tokenizer::kUnmarkable == tTermIndex::kByText,
                "a token's mark is what the term index takes for a reference");
  // Terms are viewed where the chain holds them; the term index copies a
  // term once, when new.
  constexpr std::size_t kTokens = 64;
  std::string_view terms[kTokens];
  tTermIndex::tRef refs[kTokens];
  while (const std::size_t n =
             tokenizer->nextMarkedTokens(terms, refs, kTokens)) {
    count += static_cast<UINT>(n);
    for (const std::string_view term : std::span(terms, n)) {
      assert(term.size() > 0);
    }
    for (std::uint64_t entered = added.countTerms(terms, refs, n); entered != 0;
         entered &= entered - 1) {
      const auto i = static_cast<std::size_t>(__builtin_ctzll(entered));
      tokenizer->markToken(i, refs[i]);
    }
  }
  // Only a whole text replaces what the collection knew of the document.
  if (in.bad()) {
    if (added.discardDocument()) marks = 0;
    return false;
  }
  UINT docID;
  const auto known = docIDByURI.find(std::string_view(uri));
  if (known != docIDByURI.end()) {
    docID = imageDocs + *known;
    removeDocument(docID);
  } else if (findStored(uri, docID)) {
    removeDocument(docID);
  } else {
    docID = numDocs();
    docID2URI.push_back(uri);
    docIDByURI.insert(docID - imageDocs);
    merged.clear();
    found.clear();
    norms.clear();
  }
  if (addedTermsKept) {
    firstSeen.clear();
    added.addDocument(docID, &firstSeen);
    std::vector<tPostings*>& own = addedTerms[docID];
    for (const tTermIndex::tRef ref : firstSeen) {
      own.push_back(&added.postingsAt(ref));
    }
  } else {
    added.addDocument(docID, nullptr);
  }
  unchanged.indexed(uri, docID);
  return true;
}

bool SearchEngine::isUnchanged(const tDocURI& uri, InputFile& file,
                               UINT& count) {
  // Only a stored document that this run has not indexed yet is as it was.
  UINT docID;
  tDocFacts was;
  const bool stored = findStored(uri, docID) && !isReindexed(docID);
  if (stored) {
    was = guarded([&] {
      return imageUsed && docID < imageDocs ? image.facts(docID) : tDocFacts();
    });
  }
  return unchanged.isUnchanged(uri, file, tokenizer->chainVersion(),
                               stored ? &was : nullptr, docID, count);
}

void SearchEngine::removeDocument(UINT docID) {
  merged.clear();
  found.clear();
  norms.clear();
  // Only a document that this run indexed has postings in added.
  const bool indexedInRun = docID >= storedDocs || isReindexed(docID);
  if (docID < storedDocs && !isReindexed(docID)) {
    if (reindexed.empty()) reindexed.assign((storedDocs + 63) / 64, 0);
    reindexed[docID / 64] |= std::uint64_t{1} << (docID % 64);
    ++reindexedCount;
  }
  if (!indexedInRun) return;
  // Built the first time a document is indexed twice in a run, and kept
  // from then on: most runs index each document once.
  if (!addedTermsKept) {
    addedTerms.clear();
    added.forEach([this](tTermIndex::tEntry& entry) {
      for (const tPosting& posting : entry.postings) {
        // The document being indexed has no docID yet.
        if (posting.docID == tPostings::kPendingDoc) continue;
        addedTerms[posting.docID].push_back(&entry.postings);
      }
    });
    addedTermsKept = true;
  }
  const auto own = addedTerms.find(docID);
  if (own == addedTerms.end()) return;
  for (tPostings* postings : own->second) postings->erase(docID);
  own->second.clear();
}

bool SearchEngine::storedHolds(std::string_view term) const {
  return guarded([&] {
    return imageUsed ? image.holds(term) : termByDoc.find(term) != nullptr;
  });
}

tPostingList SearchEngine::storedPostings(std::string_view term) const {
  return guarded([&] {
    if (imageUsed) return image.find(term);
    const tPostings* postings = termByDoc.find(term);
    return postings ? tPostingList(*postings) : tPostingList();
  });
}

tPostingList SearchEngine::postingsOf(std::string_view term) const {
  if (!changed()) return storedPostings(term);
  auto at = merged.find(std::string(term));
  if (at == merged.end()) {
    std::vector<tPosting> old;
    for (const tPosting& posting : storedPostings(term)) {
      if (!isReindexed(posting.docID)) old.push_back(posting);
    }
    const tPostings* fresh = added.find(term);
    std::vector<tPosting> list;
    if (fresh) {
      mergeLists(old.data(), static_cast<UINT>(old.size()), fresh->begin(),
                 fresh->size(), list);
    } else {
      list = std::move(old);
    }
    at = merged.emplace(std::string(term), std::move(list)).first;
  }
  return tPostingList(at->second.data(), static_cast<UINT>(at->second.size()));
}

const tPostings* SearchEngine::findPostings(std::string_view term) const {
  if (!changed() && !imageUsed) return termByDoc.find(term);
  if (!added.find(term) && !storedHolds(term)) return nullptr;
  auto at = found.find(std::string(term));
  if (at == found.end()) {
    tPostings postings;
    const tPostingList list = postingsOf(term);
    if (!list.empty()) postings.assign(list.begin(), list.end());
    at = found.emplace(std::string(term), std::move(postings)).first;
  }
  return &at->second;
}

template <class Visit>
void SearchEngine::forEachTerm(Visit visit) const {
  const std::vector<const tTermIndex::tEntry*>& fresh = added.inOrder();
  std::size_t next = 0;
  std::vector<tPosting> kept, both;
  const auto visitFresh = [&visit](const tTermIndex::tEntry* entry) {
    visit(entry->term(), entry->postings.begin(), entry->postings.size(),
          static_cast<const tUnchanged*>(nullptr));
  };
  // same, when not null, is the term as the image holds it: still so when
  // nothing of it was removed and nothing added.
  const auto visitStored = [&](std::string_view term, const tPosting* first,
                               UINT n, const tUnchanged* same) {
    while (next < fresh.size() && fresh[next]->term() < term) {
      visitFresh(fresh[next++]);
    }
    if (reindexedCount > 0) {
      kept.clear();
      for (const tPosting* p = first; p != first + n; ++p) {
        if (!isReindexed(p->docID)) kept.push_back(*p);
      }
      if (kept.size() != n) {
        first = kept.data();
        n = static_cast<UINT>(kept.size());
        same = nullptr;
      }
    }
    if (next < fresh.size() && fresh[next]->term() == term) {
      const tPostings& postings = fresh[next++]->postings;
      mergeLists(first, n, postings.begin(), postings.size(), both);
      first = both.data();
      n = static_cast<UINT>(both.size());
      same = nullptr;
    }
    visit(term, first, n, same);
  };
  if (imageUsed) {
    CollectionImage::tCursor cursor(image);
    std::string previous;
    bool any = false;
    while (cursor.next()) {
      const std::string_view term = cursor.term();
      // Ascending without repeats and storable, as the text file holds
      // them, or the image does not mirror it.
      if (!isStorableTerm(term) ||
          (any && !(std::string_view(previous) < term))) {
        throw CollectionImage::tFault{};
      }
      previous.assign(term);
      any = true;
      const std::vector<tPosting>& list = cursor.postings();
      const tUnchanged same{cursor.encoded(), cursor.lineInText()};
      visitStored(term, list.data(), static_cast<UINT>(list.size()), &same);
    }
  } else {
    for (const tTermIndex::tEntry* entry : termByDoc.inOrder()) {
      visitStored(entry->term(), entry->postings.begin(),
                  entry->postings.size(), nullptr);
    }
  }
  while (next < fresh.size()) visitFresh(fresh[next++]);
}

UINT SearchEngine::numTerms() const {
  return guarded([this] {
    const std::vector<const tTermIndex::tEntry*>& fresh = added.inOrder();
    UINT n = imageUsed ? image.numTerms() : termByDoc.size();
    if (imageUsed && fresh.size() * 16 > n) {
      // Many new terms: one pass over the stored ones, their lists left
      // undecoded, costs less than a lookup of each.
      CollectionImage::tCursor cursor(image, false);
      std::size_t next = 0;
      UINT known = 0;
      while (next < fresh.size() && cursor.next()) {
        while (next < fresh.size() && fresh[next]->term() < cursor.term()) {
          ++next;
        }
        if (next < fresh.size() && fresh[next]->term() == cursor.term()) {
          ++known;
          ++next;
        }
      }
      return n + static_cast<UINT>(fresh.size()) - known;
    }
    for (const tTermIndex::tEntry* entry : fresh) {
      if (!storedHolds(entry->term())) ++n;
    }
    return n;
  });
}

void SearchEngine::clear() {
  image.close();
  imageUsed = false;
  if (textFd >= 0) ::close(textFd);
  textFd = -1;
  imageDocs = storedDocs = 0;
  docID2URI.clear();
  termByDoc.clear();
  docIDByURI.clear();
  added.clear();
  marks = 0;
  reindexed.clear();
  reindexedCount = 0;
  addedTerms.clear();
  addedTermsKept = false;
  unchanged.clear();
  storedLost = false;
  merged.clear();
  found.clear();
  norms.clear();
}

void SearchEngine::rebuildURIIndex() {
  docIDByURI.clear();
  docIDByURI.reserve(docID2URI.size());
  for (UINT at = 0; at < docID2URI.size(); ++at) {
    docIDByURI.insert(at);  // Keeps the first.
  }
}

bool SearchEngine::load(const std::string& fileName) {
  clear();
  loadResult = readFile(fileName);
  if (loadResult != tLoad::kLoaded) clear();
  return loadResult == tLoad::kLoaded;
}

SearchEngine::tLoad SearchEngine::readFile(const std::string& fileName) {
  // Anything but a regular file is never opened (a FIFO would block, a
  // device could be touched), and a link left here is one not to follow.
  struct stat info;
  int fd;
  switch (openRegularFile(fileName, false, fd, info)) {
    case tOpened::kOpen:
      break;
    case tOpened::kMissing:
      return tLoad::kMissing;
    default:
      return tLoad::kUnreadable;
  }
  // Another user's file where anyone may make one is not this collection,
  // whatever it holds.
  if (isPlantedByOthers(fileName, info)) {
    ::close(fd);
    return tLoad::kUnreadable;
  }
  textFd = fd;
  textStatus = info;
  // The image is believed only beside a text file this process could open,
  // and matching what it opened; and only where whoever could write it
  // could have written the text file too: anyone else could give it the
  // text file's identity and any documents.
  int imageFd;
  struct stat imageInfo;
  if (openRegularFile(CollectionImage::pathFor(fileName), false, imageFd,
                      imageInfo) == tOpened::kOpen) {
    imageUsed = isNoMoreWritableThan(imageFd, imageInfo, fd, info) &&
                image.open(imageFd, info);
    ::close(imageFd);
  }
  if (imageUsed) {
    imageDocs = storedDocs = image.numDocs();
    return tLoad::kLoaded;
  }
  bool readFailed = false;
  if (!readCollection(fd, docID2URI, termByDoc, &readFailed)) {
    return readFailed ? tLoad::kUnreadable : tLoad::kNotACollection;
  }
  storedDocs = static_cast<UINT>(docID2URI.size());
  rebuildURIIndex();
  return tLoad::kLoaded;
}

bool SearchEngine::storesNothingNew(const std::string& fileName) const {
  struct stat now;
  return imageUsed && !changed() && !unchanged.trustsNewIdentities() &&
         ::lstat(fileName.c_str(), &now) == 0 &&
         tFileIdentity::same(now, textStatus);
}

tDocFacts SearchEngine::factsOf(UINT docID, UINT tokens) const {
  tDocFacts facts;
  if (!unchanged.factsOf(docID, facts) && imageUsed && docID < imageDocs &&
      !isReindexed(docID)) {
    facts = image.facts(docID);
  }
  facts.tokenCount = tokens;
  return facts;
}

template <class Write>
void SearchEngine::copyOrWrite(tCollectionWriter& text, tCheckedLines& old,
                               tLine line, Write write) {
  std::string_view bytes;
  if (old.view(line, bytes)) {
    text.putLines(bytes);
  } else {
    // Not as the image recorded: written from what the image holds, so
    // that the damage is mended, not copied into every later store.
    write();
  }
}

tLine SearchEngine::writeURIs(tCollectionWriter& text,
                              tCheckedLines* old) const {
  tLine lines{text.offset(), 0};
  UINT d = 0;
  if (old != nullptr && imageDocs > 0) {
    // The stored documents' lines are copied where the image's URIs take
    // as many bytes: each a URI and a line feed.
    const tLine stored = image.uriLinesInText();
    const std::string_view last = image.uri(imageDocs - 1);
    const std::uint64_t uriBytes =
        static_cast<std::uint64_t>(last.data() + last.size() -
                                   image.uri(0).data()) +
        imageDocs;
    if (stored.bytes == uriBytes) {
      for (std::uint64_t at = stored.at; d < imageDocs; ++d) {
        const tLine line{at, image.uri(d).size() + 1};
        copyOrWrite(text, *old, line, [&] { text.addURI(documentURI(d)); });
        at += line.bytes;
      }
    }
  }
  for (; d < numDocs(); ++d) text.addURI(documentURI(d));
  lines.bytes = text.offset() - lines.at;
  return lines;
}

bool SearchEngine::store(const std::string& fileName) {
  bool faulted = false;
  const bool stored = storeOnce(fileName, faulted);
  if (!faulted) return stored;
  fallBack();
  return storeOnce(fileName, faulted);
}

bool SearchEngine::storeOnce(const std::string& fileName, bool& faulted) {
  faulted = false;
  // What could not be read may hold documents that this run knows nothing
  // of: replacing it would lose them.
  if (loadResult == tLoad::kUnreadable || storedLost) return false;
  // Nor is a file replaced that this user could not have written in place.
  struct stat info;
  if (::lstat(fileName.c_str(), &info) == 0) {
    // Nor one that another user may have made where anyone may.
    if (isPlantedByOthers(fileName, info)) return false;
    const int fd = ::open(fileName.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
  }
  // A run that changed nothing leaves the pair as it is, where a store could
  // have replaced it: its temporary file could be made.
  if (storesNothingNew(fileName)) return canStartReplacing(fileName);
  const std::string imagePath = CollectionImage::pathFor(fileName);
  std::string imageTemp;
  int imageFd = -1;
  std::unique_ptr<tImageWriter> imageOut;
  tLine imageURIs;
  std::vector<std::uint64_t> textChecks;
  const bool keepOld = loadResult != tLoad::kLoaded;
  const bool stored = replaceFile(fileName, keepOld, [&](int fd) {
    try {
      imageFd = makeTemporary(imagePath, imageTemp);
      if (imageFd >= 0) imageOut = std::make_unique<tImageWriter>(imageFd);
      // The store looks up no term of added, and after numTerms none of
      // termByDoc: the tables that find them, built again at the next
      // lookup, need not add to its peak (1 MB of 24.4 MB in one indexing
      // run of the 3,000-file tree).
      added.releaseLookup();
      const UINT docs = numDocs();
      tCollectionWriter text(fd, docs);
      // Old lines are copied only through this reader's buffer, checked
      // there against what the image recorded of their blocks.
      std::unique_ptr<tCheckedLines> oldLines;
      if (imageUsed) oldLines = std::make_unique<tCheckedLines>(textFd, image);
      const tLine uriLines = writeURIs(text, oldLines.get());
      text.beginTerms(numTerms());
      termByDoc.releaseLookup();
      tNormSums sums(docs);
      std::vector<UINT> tokens(docs, 0);
      forEachTerm([&](std::string_view term, const tPosting* first, UINT n,
                      const tUnchanged* same) {
        tLine line{text.offset(), 0};
        const auto format = [&] { text.addTerm(term, first, n); };
        if (same != nullptr && same->line.bytes > term.size() + 3) {
          copyOrWrite(text, *oldLines, same->line, format);
        } else {
          format();
        }
        line.bytes = text.offset() - line.at;
        if (imageOut && same != nullptr) {
          imageOut->addEncodedTerm(term, n, same->encoded, line);
        } else if (imageOut) {
          imageOut->addTerm(term, first, n, line);
        }
        sums.add(first, n, tokens);
      });
      // The stored file must still be the one read: lines were copied.
      struct stat now;
      if (imageUsed && (::fstat(textFd, &now) != 0 ||
                        !tFileIdentity::same(now, textStatus))) {
        throw CollectionImage::tFault{};
      }
      imageURIs = uriLines;
      const std::vector<double> docNorm = sums.finish();
      if (imageOut) {
        for (UINT d = 0; d < docs; ++d) {
          imageOut->addDocument(documentURI(d), docNorm[d],
                                factsOf(d, tokens[d]));
        }
        // Synced while the text file is: the store waits for both at once.
        if (!imageOut->finishBody() || ::fdatasync(imageFd) != 0) {
          imageOut.reset();
        }
      }
      const bool finished = text.finish();
      if (finished) textChecks = text.takeBlockChecksums();
      return finished;
    } catch (const CollectionImage::tFault&) {
      faulted = true;
      return false;
    }
  });
  const auto dropImage = [&] {
    if (imageFd >= 0) ::close(imageFd);
    if (!imageTemp.empty()) ::unlink(imageTemp.c_str());
  };
  if (!stored) {
    dropImage();
    return false;
  }
  loadResult = tLoad::kLoaded;
  // The new file may yet be lost, the old one come back: the store failed.
  // The old image no longer matches the file in place, and is never believed
  // again; the new one is not written.
  if (!syncDirectoryOf(fileName)) {
    dropImage();
    ::unlink(imagePath.c_str());
    return false;
  }
  // Only after the file: a run stopped in between leaves an image of the
  // file before, which no longer matches it and so is never believed.
  struct stat text;
  const bool imageWritten =
      imageOut && ::stat(fileName.c_str(), &text) == 0 &&
      imageOut->writeHeader(text, imageURIs, textChecks) &&
      ::fsync(imageFd) == 0 && takeOwnerOf(imageFd, text) &&
      ::fchmod(imageFd, static_cast<mode_t>(text.st_mode & 07777)) == 0 &&
      ::rename(imageTemp.c_str(), imagePath.c_str()) == 0;
  if (!imageWritten) {
    dropImage();
    ::unlink(imagePath.c_str());
    return true;
  }
  // Whichever of the renames a crash would keep, no image is believed beside
  // a file it was not made from; but the new file may yet be lost.
  const bool synced = syncDirectoryOf(imagePath);
  // From now on the collection is the one stored, read from the image just
  // written: another run may replace the files once the lock is released.
  const int newText =
      ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat opened;
  if (newText >= 0 && ::fstat(newText, &opened) == 0 &&
      opened.st_ino == text.st_ino && opened.st_dev == text.st_dev) {
    clear();
    imageUsed = image.open(imageFd, text);
    textFd = newText;
    textStatus = text;
    imageDocs = storedDocs = image.numDocs();
    // Should the image written not open, the file just written is read.
    if (!imageUsed) {
      clear();
      loadResult = readFile(fileName);
    }
  } else if (newText >= 0) {
    ::close(newText);
  }
  ::close(imageFd);
  return synced;
}

std::string_view SearchEngine::documentURI(UINT docID) const {
  if (docID >= imageDocs) return docID2URI[docID - imageDocs];
  return guarded([&]() -> std::string_view {
    if (docID >= imageDocs) return docID2URI[docID - imageDocs];
    const std::string_view uri = image.uri(docID);
    if (!isStorableURI(uri)) throw CollectionImage::tFault{};
    return uri;
  });
}

std::vector<tDocURI> SearchEngine::documents() const {
  std::vector<tDocURI> all;
  for (UINT d = 0; d < numDocs(); ++d) all.emplace_back(documentURI(d));
  return all;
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
  const double docs = static_cast<double>(numDocs());
  guarded([&] {
    out.clear();
    out.norm = 0;
    forEachTerm([&](std::string_view term, const tPosting* first, UINT n,
                    const tUnchanged*) {
      const tPostingList list(first, n);
      const tPosting* posting = list.find(docID);
      if (posting == nullptr) return;
      const double weight = tfidfWeight(docs, n, posting->termCount);
      out.emplace_hint(out.end(), std::string(term), weight);
      out.norm += weight * weight;
    });
  });
  out.norm = std::sqrt(out.norm);
}

std::vector<double> SearchEngine::allDocNorms() const {
  return guarded([this] {
    tNormSums sums(numDocs());
    forEachTerm([&sums](std::string_view, const tPosting* first, UINT n,
                        const tUnchanged*) { sums.add(first, n); });
    return sums.finish();
  });
}

std::vector<double> SearchEngine::docNorms(
    const std::vector<UINT>& docIDs) const {
  std::vector<double> wanted(docIDs.size(), 0.0);
  if (docIDs.empty()) return wanted;
  if (imageUsed && !changed()) {
    const bool read = guarded([&] {
      if (!imageUsed) return false;
      for (std::size_t i = 0; i < docIDs.size(); ++i) {
        wanted[i] = image.norm(docIDs[i]);
      }
      return true;
    });
    if (read) return wanted;
  }
  if (norms.empty()) norms = allDocNorms();
  for (std::size_t i = 0; i < docIDs.size(); ++i) wanted[i] = norms[docIDs[i]];
  return wanted;
}

void SearchEngine::buildDocVectorOver(UINT docID, const tSpaceVector& over,
                                      double norm, tSpaceVector& out) const {
  out.clear();
  const double docs = static_cast<double>(numDocs());
  for (const auto& entry : over) {
    const tPostingList postings = postingsOf(entry.first);
    const tPosting* posting = postings.find(docID);
    if (posting == nullptr) continue;
    out.emplace_hint(out.end(), entry.first,
                     tfidfWeight(docs, postings.size(), posting->termCount));
  }
  out.norm = norm;
}
