#include "Engine/SearchEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "Common/OnThreads.h"
#include "Engine/ChangedBlocks.h"
#include "Engine/CheckedLines.h"
#include "Engine/CollectionFile.h"
#include "Engine/ImageWriter.h"
#include "Engine/StoreTransaction.h"
#include "Engine/Weights.h"
#include "Engine/WholeStore.h"

namespace {

SearchEngine* theEngine = nullptr;

// Sums each document's weights squared, term by term in ascending order, as
// buildDocVector adds them: the norms come out the same to the bit.
class tNormSums {
 public:
  tNormSums(UINT numDocs) : sums(numDocs, 0.0), factors(numDocs) {}
  void add(const tPosting* first, UINT n) {
    if (n == 0) return;
    const double idf = factors.idf(n);
    for (const tPosting* posting = first; posting != first + n; ++posting) {
      addWeight(sums[posting->docID], idf, factors.tf(posting->termCount));
    }
  }
  std::vector<double> finish() {
    for (double& sum : sums) sum = std::sqrt(sum);
    return std::move(sums);
  }

 private:
  std::vector<double> sums;
  tWeightFactors factors;
};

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

SearchEngine::SearchEngine(Tokenizer* tokens, Matcher* chooser,
                           Reranker* ranker)
    : tokenizer(tokens), matcher(chooser), reranker(ranker) {}

SearchEngine::~SearchEngine() = default;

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
  tokenizer->setInput(&in);
  additions.gather(tokenizer, count);
  // Only a whole text replaces what the collection knew of the document.
  if (in.bad()) {
    additions.discardDocument();
    return false;
  }
  const UINT docID = placeDocument(uri);
  additions.addDocument(docID);
  unchanged.indexed(uri, docID);
  return true;
}

void SearchEngine::index(const tTermCounts& counts, const tDocURI& uri,
                         const tDocFacts* facts) {
  additions.addDocument(counts, beginIndex(uri, facts));
}

UINT SearchEngine::beginIndex(const tDocURI& uri, const tDocFacts* facts) {
  const UINT docID = placeDocument(uri);
  unchanged.keepIndexed(docID, facts);
  return docID;
}

bool SearchEngine::hasRunPostings(const tDocURI& uri) const {
  UINT docID;
  if (storedPart.find(uri, docID)) return isReindexed(docID);
  return newURIs.find(uri, docID);
}

UINT SearchEngine::placeDocument(const tDocURI& uri) {
  // A URI is one of the stored ones or one of the run's, the first there
  // where a text file holds it twice.
  UINT docID;
  if (storedPart.find(uri, docID)) {
    removeDocument(docID);
  } else if (newURIs.find(uri, docID)) {
    docID += storedPart.numDocs();
    removeDocument(docID);
  } else {
    docID = numDocs();
    newURIs.push_back(uri);
    merged.clear();
    found.clear();
    norms.clear();
  }
  return docID;
}

bool SearchEngine::storedFacts(const tDocURI& uri, UINT& docID,
                               tDocFacts& facts) const {
  if (!storedPart.find(uri, docID) || isReindexed(docID)) return false;
  facts = storedPart.facts(docID);
  return true;
}

bool SearchEngine::isUnchanged(const tDocURI& uri, InputFile& file,
                               UINT& count) {
  // Only a stored document that this run has not indexed yet is as it was.
  UINT docID;
  tDocFacts was;
  const bool stored = storedPart.find(uri, docID) && !isReindexed(docID);
  if (stored) was = storedPart.facts(docID);
  return unchanged.isUnchanged(uri, file, tokenizer->chainVersion(),
                               stored ? &was : nullptr, docID, count);
}

void SearchEngine::removeDocument(UINT docID) {
  merged.clear();
  found.clear();
  norms.clear();
  additions.removeDocument(docID, storedPart.numDocs());
}

tPostingList SearchEngine::postingsOf(std::string_view term) const {
  if (!changed()) return storedPart.postings(term);
  auto at = merged.find(std::string(term));
  if (at == merged.end()) {
    at = merged
             .emplace(std::string(term),
                      additions.postingsOver(storedPart.postings(term), term))
             .first;
  }
  return tPostingList(at->second.data(), static_cast<UINT>(at->second.size()));
}

const tPostings* SearchEngine::findPostings(std::string_view term) const {
  if (!changed() && !storedPart.usesImage()) {
    return storedPart.textPostings(term);
  }
  if (!additions.find(term) && !storedPart.holds(term)) return nullptr;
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
  const std::vector<const tTermIndex::tEntry*>& fresh = additions.inOrder();
  std::size_t next = 0;
  std::vector<tPosting> kept, both;
  constexpr std::size_t kAhead = 8;
  // A visit that takes a fourth argument learns whether the postings last
  // through the walk: the run's own do; those merged from the stored ones
  // are made anew for each term.
  constexpr bool kTellsLasting =
      std::is_invocable_v<Visit&, std::string_view, const tPosting*, UINT,
                          bool>;
  // The entries lie where they were entered: walked in byte order, each
  // and its postings are a cache miss, overlapped by asking a few ahead.
  const auto visitFresh = [&visit, &fresh](std::size_t at) {
    if (at + 2 * kAhead < fresh.size()) {
      __builtin_prefetch(fresh[at + 2 * kAhead]);
    }
    if (at + kAhead < fresh.size()) {
      __builtin_prefetch(fresh[at + kAhead]->postings.begin());
    }
    const tTermIndex::tEntry* entry = fresh[at];
    if constexpr (kTellsLasting) {
      visit(entry->term(), entry->postings.begin(), entry->postings.size(),
            true);
    } else {
      visit(entry->term(), entry->postings.begin(), entry->postings.size());
    }
  };
  const auto visitStored = [&](std::string_view term, const tPosting* first,
                               UINT n) {
    while (next < fresh.size() && fresh[next]->term() < term) {
      visitFresh(next++);
    }
    const tPostings* also = nullptr;
    if (next < fresh.size() && fresh[next]->term() == term) {
      also = &fresh[next++]->postings;
    }
    const tPostingList list =
        additions.over(tPostingList(first, n), also, kept, both);
    if constexpr (kTellsLasting) {
      visit(term, list.begin(), list.size(), false);
    } else {
      visit(term, list.begin(), list.size());
    }
  };
  storedPart.walk(visitStored);
  while (next < fresh.size()) visitFresh(next++);
}

UINT SearchEngine::numTerms() const {
  return storedPart.guarded([this] {
    UINT n = storedPart.numTerms();
    // A first run holds only its own terms: 0.2 s of a store of the
    // kernel sources went to looking each up among none.
    if (n == 0) return static_cast<UINT>(additions.inOrder().size());
    for (const tTermIndex::tEntry* entry : additions.inOrder()) {
      if (!storedPart.holds(entry->term())) ++n;
    }
    return n;
  });
}

void SearchEngine::clear() {
  storedPart.clear();
  newURIs.clear();
  additions.clear();
  unchanged.clear();
  merged.clear();
  found.clear();
  norms.clear();
}

bool SearchEngine::load(const std::string& fileName) {
  clear();
  storedPart.read(fileName);
  if (lastLoad() != tLoad::kLoaded) clear();
  return lastLoad() == tLoad::kLoaded;
}

bool SearchEngine::storesNothingNew(const std::string& fileName) const {
  struct stat now;
  return storedPart.usesImage() && !changed() &&
         !unchanged.trustsNewIdentities() &&
         ::lstat(fileName.c_str(), &now) == 0 &&
         tFileIdentity::same(now, storedPart.textStatus());
}

tDocFacts SearchEngine::factsOf(UINT docID, UINT tokens) const {
  tDocFacts facts;
  if (!unchanged.factsOf(docID, facts) && storedPart.usesImage() &&
      docID < storedPart.imageURIs() && !isReindexed(docID)) {
    facts = storedPart.imageRead().facts(docID);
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
  const CollectionImage& image = storedPart.imageRead();
  const UINT imageDocs = storedPart.imageURIs();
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

void SearchEngine::writeWhole(tCollectionWriter& text,
                              tImageWriter* img) const {
  const UINT docs = numDocs();
  text.beginTerms(numTerms());
  storedPart.releaseLookup();
  std::vector<tImageWriter::tList> lists(img != nullptr ? docs : 0);
  std::vector<UINT> tokens(docs, 0);
  std::vector<std::uint64_t> words;
  UINT id = 0, block = 0;
  // With threads to spare, the lines, blocks and lists are made on them,
  // and this thread gathers the term table.
  std::unique_ptr<tWholeStore> apart;
  if (storeThreads > 1) {
    apart = std::make_unique<tWholeStore>(storeThreads, docs, text, img, lists,
                                          tokens);
  }
  forEachTerm([&](std::string_view term, const tPosting* first, UINT n,
                  bool lasting) {
    if (apart != nullptr) {
      apart->add(term, first, n, lasting);
      if (img == nullptr) return;
      words.push_back(tImageWriter::termWord(n, id / image::kTermsPerBlock));
      ++id;
      return;
    }
    for (const tPosting* p = first; p != first + n; ++p) {
      tokens[p->docID] += p->termCount;
    }
    const std::uint64_t at = text.offset();
    text.addTerm(term, first, n);
    if (img == nullptr) return;
    if (img->termsInBlock() == 0) img->beginBlock(block);
    img->addTerm(term, id, first, n, {at, text.offset() - at});
    words.push_back(tImageWriter::termWord(n, block));
    for (const tPosting* p = first; p != first + n; ++p) {
      lists[p->docID].add(id, p->termCount);
    }
    ++id;
    if (img->termsInBlock() == image::kTermsPerBlock) {
      img->endBlock();
      ++block;
    }
  });
  if (apart != nullptr) {
    apart->finish();
    apart.reset();
  }
  if (img == nullptr) return;
  img->endBlock();
  for (tImageWriter::tList& list : lists) {
    img->addList(list);
    list = tImageWriter::tList();
  }
  img->addFrequencies(words.data(), words.size());
  img->addBlocksOfTerms(words.data(), words.size());
  for (UINT d = 0; d < docs; ++d) {
    img->addDocument(documentURI(d), factsOf(d, tokens[d]));
  }
}

void SearchEngine::writeChanges(tCollectionWriter& text, tCheckedLines& old,
                                tImageWriter* img) const {
  tChangedBlocks blocks(storedPart.imageRead(), additions,
                        storedPart.imageURIs(), numDocs(), storeThreads);
  text.beginTerms(blocks.termsAfter());
  blocks.write(text, old, img);
  if (img == nullptr) return;
  std::vector<UINT> runTokens;
  writeChangedLists(blocks.freshIDs(), *img, runTokens);
  writeChangedTables(blocks, runTokens, *img);
}

void SearchEngine::writeChangedLists(const std::vector<UINT>& freshID,
                                     tImageWriter& img,
                                     std::vector<UINT>& tokens) const {
  const CollectionImage& image = storedPart.imageRead();
  const UINT imageDocs = storedPart.imageURIs();
  const std::vector<const tTermIndex::tEntry*>& fresh = additions.inOrder();
  // The lists of the documents this run indexed, from its terms in their
  // order; the others' are copied as they are, with their checksums.
  // A place per document of the run, found by its docID, not a hashed
  // lookup per posting.
  // The documents are shared out between the store's threads, each walking
  // the run's terms for the postings of its own.
  const UINT docs = numDocs();
  constexpr UINT kNone = ~UINT{0};
  std::vector<UINT> placeOfDoc(docs, kNone);
  std::vector<UINT> runDocs;
  for (UINT d = 0; d < docs; ++d) {
    if (d < imageDocs && !isReindexed(d)) continue;
    placeOfDoc[d] = static_cast<UINT>(runDocs.size());
    runDocs.push_back(d);
  }
  std::vector<tImageWriter::tList> runLists(runDocs.size());
  tokens.assign(docs, 0);
  const std::size_t placed = runDocs.size();
  const unsigned shares = static_cast<unsigned>(
      std::clamp<std::size_t>(placed / 64, 1, storeThreads));
  onThreads(shares, [&](unsigned share) {
    const std::size_t first = placed * share / shares;
    const std::size_t end = placed * (share + 1) / shares;
    if (first == end) return;
    // The docIDs [low, high) are this share's.
    const UINT low = share == 0 ? 0 : runDocs[first];
    const UINT high = end == placed ? docs : runDocs[end];
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      const tPostings& postings = fresh[k]->postings;
      const tPosting* p = postings.begin();
      const tPosting* const last = postings.end();
      if (p == last || last[-1].docID < low || p->docID >= high) continue;
      if (p->docID < low) {
        p = std::lower_bound(p, last, low, [](const tPosting& q, UINT d) {
          return q.docID < d;
        });
      }
      for (; p != last && p->docID < high; ++p) {
        tokens[p->docID] += p->termCount;
        const UINT place = placeOfDoc[p->docID];
        if (place != kNone) runLists[place].add(freshID[k], p->termCount);
      }
    }
  });
  std::vector<CollectionImage::tList> same;
  const auto copyLists = [&] {
    if (!same.empty())
      img.copyLists(image.descriptor(), same.data(), same.size());
    same.clear();
  };
  for (UINT d = 0; d < docs; ++d) {
    if (d % 4096 == 4095) image.releaseAll();
    if (d < imageDocs && !isReindexed(d)) {
      const CollectionImage::tList l = image.list(d);
      if (!same.empty() &&
          (same.back().at + same.back().bytes != l.at || same.size() == 4096)) {
        copyLists();
      }
      same.push_back(l);
      continue;
    }
    copyLists();
    img.addList(runLists[placeOfDoc[d]]);
    runLists[placeOfDoc[d]] = tImageWriter::tList();
  }
  copyLists();
}

void SearchEngine::writeChangedTables(const tChangedBlocks& blocks,
                                      const std::vector<UINT>& runTokens,
                                      tImageWriter& img) const {
  const CollectionImage& image = storedPart.imageRead();
  const UINT imageDocs = storedPart.imageURIs();
  // The term table, as it was but for the terms of the blocks that changed,
  // then the new terms'.
  const std::vector<std::pair<UINT, std::uint64_t>>& changedWords =
      blocks.changedWords();
  const std::vector<std::uint64_t>& newWords = blocks.newWords();
  constexpr UINT kChunk = 1 << 16;
  const UINT stored = image.numTerms();
  // Copied as the table holds them, but for the entries that changed: once
  // the frequencies, then the blocks.
  std::vector<char> raw;
  std::size_t c = 0;
  for (UINT at = 0; at < stored; at += kChunk) {
    const UINT n = std::min(kChunk, stored - at);
    const char* was = image.frequencyBytes(at, n);
    raw.assign(was, was + image::kFrequencyBytes * n);
    for (; c < changedWords.size() && changedWords[c].first < at + n; ++c) {
      const auto df =
          static_cast<std::uint32_t>(changedWords[c].second & 0xFFFFFFFFu);
      std::memcpy(
          raw.data() + image::kFrequencyBytes * (changedWords[c].first - at),
          &df, sizeof df);
    }
    img.addPackedFrequencies(raw.data(), n);
    image.releaseAll();
  }
  img.addFrequencies(newWords.data(), newWords.size());
  c = 0;
  for (UINT at = 0; at < stored; at += kChunk) {
    const UINT n = std::min(kChunk, stored - at);
    const char* was = image.blockOfTermBytes(at, n);
    raw.assign(was, was + image::kBlockOfTermBytes * n);
    for (; c < changedWords.size() && changedWords[c].first < at + n; ++c) {
      const std::uint64_t block = changedWords[c].second >> 32;
      std::memcpy(
          raw.data() + image::kBlockOfTermBytes * (changedWords[c].first - at),
          &block, image::kBlockOfTermBytes);
    }
    img.addPackedBlocksOfTerms(raw.data(), n);
    image.releaseAll();
  }
  img.addBlocksOfTerms(newWords.data(), newWords.size());
  const UINT docs = numDocs();
  for (UINT d = 0; d < docs; ++d) {
    if (d % 4096 == 4095) image.releaseAll();
    const bool kept = d < imageDocs && !isReindexed(d);
    const UINT tokens = kept ? image.facts(d).tokenCount : runTokens[d];
    img.addDocument(documentURI(d), factsOf(d, tokens));
  }
}

bool SearchEngine::store(const std::string& fileName) {
  bool faulted = false;
  bool stored;
  {
    const tStoredCollection::tStoring during(storedPart);
    stored = storeOnce(fileName, faulted);
  }
  if (!faulted) return stored;
  storedPart.fallBack();
  const tStoredCollection::tStoring during(storedPart);
  return storeOnce(fileName, faulted);
}

bool SearchEngine::storeOnce(const std::string& fileName, bool& faulted) {
  faulted = false;
  // What could not be read may hold documents that this run knows nothing
  // of: replacing it would lose them.
  if (lastLoad() == tLoad::kUnreadable || storedPart.lost()) return false;
  if (!tStoreTransaction::mayReplace(fileName)) return false;
  // A run that changed nothing leaves the pair as it is, where a store could
  // have replaced it.
  if (storesNothingNew(fileName)) {
    return tStoreTransaction::couldBegin(fileName);
  }
  tStoreTransaction pair(fileName, lastLoad() != tLoad::kLoaded);
  if (!pair.begun()) return false;
  tStoreTransaction::tStored stored;
  try {
    tImageWriter* const img = pair.imageWriter();
    // The store looks up no term of the run, and after numTerms none of
    // termByDoc: the tables that find them, built again at the next
    // lookup, need not add to its peak (1 MB of 24.4 MB in one indexing
    // run of the 3,000-file tree).
    additions.releaseLookup();
    tCollectionWriter text(pair.textFd(), numDocs());
    // Old lines are copied only through this reader's buffer, checked
    // there against what the image recorded of their blocks.
    const bool imageUsed = storedPart.usesImage();
    std::unique_ptr<tCheckedLines> oldLines;
    if (imageUsed) {
      oldLines = std::make_unique<tCheckedLines>(storedPart.textFd(),
                                                 storedPart.imageRead());
    }
    const tLine uriLines = writeURIs(text, oldLines.get());
    if (imageUsed && storedPart.imageRead().numBlocks() > 0) {
      writeChanges(text, *oldLines, img);
    } else {
      writeWhole(text, img);
    }
    const std::uint64_t termsEnd = text.offset();
    // The stored file must still be the one read: lines were copied.
    struct stat now;
    if (imageUsed && (::fstat(storedPart.textFd(), &now) != 0 ||
                      !tFileIdentity::same(now, storedPart.textStatus()))) {
      throw CollectionImage::tFault{};
    }
    // With threads to spare, the old files' pages are dropped while the new
    // ones are synced.
    std::jthread dropping;
    if (storeThreads > 1 && imageUsed) {
      try {
        dropping = std::jthread([this] { storedPart.dropCachedPages(); });
      } catch (const std::system_error&) {
      }
    }
    stored = pair.commit(text, uriLines, termsEnd);
  } catch (const CollectionImage::tFault&) {
    faulted = true;
    return false;
  }
  if (stored == tStoreTransaction::tStored::kNothing) return false;
  storedPart.markLoaded();
  if (stored == tStoreTransaction::tStored::kTextUnsynced) return false;
  if (stored == tStoreTransaction::tStored::kTextAlone) return true;
  // From now on the collection is the one stored, read from the image just
  // written: another run may replace the files once the lock is released.
  const struct stat& text = pair.textStatus();
  const int newText =
      ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat opened;
  if (newText >= 0 && ::fstat(newText, &opened) == 0 &&
      opened.st_ino == text.st_ino && opened.st_dev == text.st_dev) {
    clear();
    // Should the image written not open, the file just written is read.
    if (!storedPart.adopt(pair.imageFd(), newText, text)) {
      clear();
      storedPart.read(fileName);
    }
  } else if (newText >= 0) {
    ::close(newText);
  }
  return stored == tStoreTransaction::tStored::kPair;
}

std::string_view SearchEngine::documentURI(UINT docID) const {
  const UINT stored = storedPart.numDocs();
  return docID < stored ? storedPart.uri(docID) : newURIs[docID - stored];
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
  storedPart.guarded([&] {
    out.clear();
    out.norm = 0;
    forEachTerm([&](std::string_view term, const tPosting* first, UINT n) {
      const tPostingList list(first, n);
      const tPosting* posting = list.find(docID);
      if (posting == nullptr) return;
      const double weight =
          addWeight(out.norm, idfWeight(docs, n), tfWeight(posting->termCount));
      out.emplace_hint(out.end(), std::string(term), weight);
    });
  });
  out.norm = std::sqrt(out.norm);
}

std::vector<double> SearchEngine::allDocNorms() const {
  return storedPart.guarded([this] {
    tNormSums sums(numDocs());
    forEachTerm([&sums](std::string_view, const tPosting* first, UINT n) {
      sums.add(first, n);
    });
    return sums.finish();
  });
}

std::vector<double> SearchEngine::docNorms(
    const std::vector<UINT>& docIDs) const {
  std::vector<double> wanted(docIDs.size(), 0.0);
  if (docIDs.empty()) return wanted;
  // Summed over each document's list: what buildDocVector sums, in its
  // order, at the cost of the document's own terms.
  if (storedPart.usesImage() && !changed()) {
    const bool read = storedPart.guarded([&] {
      if (!storedPart.usesImage()) return false;
      const CollectionImage& image = storedPart.imageRead();
      const tWeightFactors factors(image.numDocs());
      for (std::size_t i = 0; i < docIDs.size(); ++i) {
        wanted[i] = image.norm(docIDs[i], factors);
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
