#include "Engine/SearchEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string_view>

#include "Engine/CheckedLines.h"
#include "Engine/CollectionFile.h"
#include "Engine/ImageWriter.h"
#include "Engine/StoreTransaction.h"
#include "Engine/Weights.h"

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
  const auto visitFresh = [&visit](const tTermIndex::tEntry* entry) {
    visit(entry->term(), entry->postings.begin(), entry->postings.size());
  };
  const auto visitStored = [&](std::string_view term, const tPosting* first,
                               UINT n) {
    while (next < fresh.size() && fresh[next]->term() < term) {
      visitFresh(fresh[next++]);
    }
    const tPostings* also = nullptr;
    if (next < fresh.size() && fresh[next]->term() == term) {
      also = &fresh[next++]->postings;
    }
    const tPostingList list =
        additions.over(tPostingList(first, n), also, kept, both);
    visit(term, list.begin(), list.size());
  };
  storedPart.walk(visitStored);
  while (next < fresh.size()) visitFresh(fresh[next++]);
}

UINT SearchEngine::numTerms() const {
  return storedPart.guarded([this] {
    UINT n = storedPart.numTerms();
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
  forEachTerm([&](std::string_view term, const tPosting* first, UINT n) {
    const std::uint64_t at = text.offset();
    text.addTerm(term, first, n);
    for (const tPosting* p = first; p != first + n; ++p) {
      tokens[p->docID] += p->termCount;
    }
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
  const CollectionImage& image = storedPart.imageRead();
  const UINT imageDocs = storedPart.imageURIs();
  const std::vector<const tTermIndex::tEntry*>& fresh = additions.inOrder();

  const std::uint64_t blocks = image.numBlocks();
  // The block each term of the run goes to (the first for those before
  // every stored one), and every block that changes: those, and those that
  // held the terms of the documents indexed again.
  std::vector<std::uint64_t> placeOf(fresh.size()), touched;
  std::uint64_t from = 0;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    std::uint64_t b = image.blockFor(fresh[i]->term(), from);
    if (b == blocks) {
      b = 0;
    } else {
      from = b;
    }
    placeOf[i] = b;
    if (touched.empty() || touched.back() != b) touched.push_back(b);
  }
  // The terms of the documents indexed again, whose postings change.
  std::vector<UINT> lost;
  for (UINT d = 0; d < imageDocs; ++d) {
    if (!isReindexed(d)) continue;
    image.forEachTermOf(d, [&](UINT termID, UINT) {
      touched.push_back(image.blockOfTerm(termID));
      lost.push_back(termID);
    });
  }
  std::sort(lost.begin(), lost.end());
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  // The text file gives the number of terms before them.
  std::vector<CollectionImage::tEntry> entries;
  std::uint64_t newTerms = 0;
  for (std::size_t i = 0, t = 0; t < touched.size(); ++t) {
    while (i < fresh.size() && placeOf[i] < touched[t]) ++i;
    if (i == fresh.size() || placeOf[i] != touched[t]) continue;
    image.entries(touched[t], entries, false);
    for (std::size_t e = 0; i < fresh.size() && placeOf[i] == touched[t]; ++i) {
      const std::string_view term = fresh[i]->term();
      while (e < entries.size() && entries[e].term < term) ++e;
      if (e == entries.size() || entries[e].term != term) ++newTerms;
    }
  }
  if (image.numTerms() + newTerms >= 0xFFFFFFFFu) throw std::bad_alloc();
  text.beginTerms(static_cast<UINT>(image.numTerms() + newTerms));

  // Blocks that stay as they are, gathered until the next that changes:
  // their lines are copied through the checked buffer, their bytes in the
  // image by the kernel, with the checksums that cover them.
  std::vector<CollectionImage::tBlock> run;
  std::uint64_t runFrom = 0;
  const auto copyRun = [&] {
    if (run.empty()) return;
    const std::uint64_t textAt = text.offset();
    for (std::size_t k = 0; k < run.size(); ++k) {
      std::string_view bytes;
      if (old.view(run[k].lines, bytes)) {
        text.putLines(bytes);
        continue;
      }
      // Not as the image recorded: written from what the image holds, so
      // that the damage is mended, not copied into every later store.
      image.entries(runFrom + k, entries, true);
      const std::uint64_t at = text.offset();
      for (const CollectionImage::tEntry& e : entries) {
        text.addTerm(e.term, e.postings.data(),
                     static_cast<UINT>(e.postings.size()));
      }
      if (text.offset() - at != run[k].lines.bytes) {
        throw CollectionImage::tFault{};
      }
    }
    if (img != nullptr) {
      img->copyBlocks(image.descriptor(), run.data(), run.size(), textAt);
    }
    run.clear();
  };
  std::vector<UINT> freshID(fresh.size());
  std::vector<std::pair<UINT, std::uint64_t>> changedWords;
  std::vector<std::uint64_t> newWords;
  UINT nextID = image.numTerms();
  UINT nextBlock = static_cast<UINT>(blocks);
  struct tTerm {
    std::string_view term;
    UINT id;
    bool isNew;
    bool same;             // As stored: its line may be copied.
    std::size_t stored;    // Its place in the stored block.
    bool decoded = false;  // Else postings is empty, encoded as stored.
    std::vector<tPosting> postings;
    std::string_view encoded;
  };
  std::vector<tPosting> decoded;
  std::vector<std::string_view> oldLines;
  std::vector<tTerm> now;
  std::size_t i = 0;
  for (std::uint64_t b = 0, t = 0; b < blocks; ++b) {
    if (b % 4096 == 4095) image.releaseAll();
    if (t == touched.size() || touched[t] != b) {
      if (run.empty()) runFrom = b;
      run.push_back(image.block(b));
      if (run.size() == 4096) copyRun();
      continue;
    }
    ++t;
    copyRun();
    const CollectionImage::tBlock info = image.block(b);
    // Only the lists that change are decoded; the others are copied as
    // they are encoded.
    image.entries(b, entries, false);
    now.clear();
    for (std::size_t e = 0;
         e < entries.size() || (i < fresh.size() && placeOf[i] == b);) {
      const bool takeFresh =
          i < fresh.size() && placeOf[i] == b &&
          (e == entries.size() || fresh[i]->term() <= entries[e].term);
      tTerm term;
      if (takeFresh &&
          (e == entries.size() || fresh[i]->term() < entries[e].term)) {
        term.term = fresh[i]->term();
        term.id = freshID[i] = nextID++;
        term.isNew = true;
        term.same = false;
        term.decoded = true;
        term.postings.assign(fresh[i]->postings.begin(),
                             fresh[i]->postings.end());
        ++i;
      } else {
        term.stored = e;
        const CollectionImage::tEntry& stored = entries[e++];
        term.term = stored.term;
        term.id = stored.id;
        term.isNew = false;
        term.encoded = stored.encoded;
        bool touchedHere = false;
        if (takeFresh ||
            std::binary_search(lost.begin(), lost.end(), term.id)) {
          image.decode(stored, decoded);
          for (const tPosting& p : decoded) {
            if (!isReindexed(p.docID)) {
              term.postings.push_back(p);
            } else {
              touchedHere = true;
            }
          }
          term.decoded = true;
        }
        if (takeFresh) {
          const tPostings& more = fresh[i]->postings;
          std::vector<tPosting> both;
          mergeLists(term.postings.data(),
                     static_cast<UINT>(term.postings.size()), more.begin(),
                     more.size(), both);
          term.postings = std::move(both);
          freshID[i++] = term.id;
          touchedHere = true;
        }
        // A document indexed again with the same counts leaves it so.
        term.same = !touchedHere || term.postings == decoded;
      }
      now.push_back(std::move(term));
    }
    const bool blockSame =
        now.size() == entries.size() &&
        std::all_of(now.begin(), now.end(),
                    [](const tTerm& term) { return term.same; });
    if (blockSame) {
      runFrom = b;
      run.push_back(info);
      continue;
    }
    // The lines of the terms left as they were are copied, checked, from
    // the old file: a long line of a common term costs a copy, not its
    // formatting.
    oldLines.clear();
    std::string_view oldBlock;
    if (old.view(info.lines, oldBlock)) {
      for (std::size_t start = 0; start < oldBlock.size();) {
        const std::size_t end = oldBlock.find('\n', start) + 1;
        oldLines.push_back(oldBlock.substr(start, end - start));
        start = end;
      }
    }
    if (oldLines.size() != entries.size()) oldLines.clear();
    // A block grown too long is split; its first part keeps its identity.
    const bool split = now.size() > image::kMostTermsPerBlock;
    UINT id = info.id;
    for (std::size_t k = 0; k < now.size(); ++k) {
      if (split && k > 0 && k % image::kTermsPerBlock == 0) {
        if (img != nullptr) img->endBlock();
        id = nextBlock++;
      }
      tTerm& term = now[k];
      const std::uint64_t at = text.offset();
      const bool copied = term.same && !oldLines.empty() &&
                          oldLines[term.stored].size() > term.term.size() &&
                          oldLines[term.stored].starts_with(term.term) &&
                          oldLines[term.stored][term.term.size()] == ' ';
      if (!copied && !term.decoded) {
        image.decode(entries[term.stored], term.postings);
        term.decoded = true;
      }
      const UINT n = term.decoded ? static_cast<UINT>(term.postings.size())
                                  : image.documentFrequency(term.id);
      if (copied) {
        text.putLines(oldLines[term.stored]);
      } else {
        text.addTerm(term.term, term.postings.data(), n);
      }
      if (img == nullptr) continue;
      if (img->termsInBlock() == 0) img->beginBlock(id);
      if (term.same) {
        img->addEncodedTerm(term.term, term.id, n, term.encoded,
                            {at, text.offset() - at});
      } else {
        img->addTerm(term.term, term.id, term.postings.data(), n,
                     {at, text.offset() - at});
      }
      const std::uint64_t word = tImageWriter::termWord(n, id);
      if (term.isNew) {
        newWords.push_back(word);
      } else if (!term.same || id != info.id) {
        // Only a term whose postings or block changed has another entry.
        changedWords.emplace_back(term.id, word);
      }
    }
    if (img != nullptr) img->endBlock();
  }
  copyRun();
  if (img == nullptr) return;

  // The lists of the documents this run indexed, from its terms in their
  // order; the others' are copied as they are, with their checksums.
  // A place per document of the run, found by its docID, not a hashed
  // lookup per posting.
  const UINT docs = numDocs();
  constexpr UINT kNone = ~UINT{0};
  std::vector<UINT> placeOfDoc(docs, kNone);
  std::vector<tImageWriter::tList> runLists;
  std::vector<UINT> runTokens;
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    for (const tPosting& p : fresh[k]->postings) {
      UINT& place = placeOfDoc[p.docID];
      if (place == kNone) {
        place = static_cast<UINT>(runLists.size());
        runLists.emplace_back();
        runTokens.push_back(0);
      }
      runLists[place].add(freshID[k], p.termCount);
      runTokens[place] += p.termCount;
    }
  }
  std::vector<CollectionImage::tList> same;
  const auto copyLists = [&] {
    if (!same.empty())
      img->copyLists(image.descriptor(), same.data(), same.size());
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
    if (placeOfDoc[d] == kNone) {
      img->addList(tImageWriter::tList());
    } else {
      img->addList(runLists[placeOfDoc[d]]);
      runLists[placeOfDoc[d]] = tImageWriter::tList();
    }
  }
  copyLists();

  // The term table, as it was but for the terms of the blocks that changed,
  // then the new terms'.
  std::sort(changedWords.begin(), changedWords.end());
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
    img->addPackedFrequencies(raw.data(), n);
    image.releaseAll();
  }
  img->addFrequencies(newWords.data(), newWords.size());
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
    img->addPackedBlocksOfTerms(raw.data(), n);
    image.releaseAll();
  }
  img->addBlocksOfTerms(newWords.data(), newWords.size());
  for (UINT d = 0; d < docs; ++d) {
    if (d % 4096 == 4095) image.releaseAll();
    const bool kept = d < imageDocs && !isReindexed(d);
    const UINT tokens = kept                     ? image.facts(d).tokenCount
                        : placeOfDoc[d] == kNone ? 0
                                                 : runTokens[placeOfDoc[d]];
    img->addDocument(documentURI(d), factsOf(d, tokens));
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
