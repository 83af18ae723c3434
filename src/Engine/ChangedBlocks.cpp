#include "Engine/ChangedBlocks.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "Common/OnThreads.h"
#include "Engine/ImageFormat.h"

namespace {

// A range ends once its lines reach a megabyte, or it holds this many
// blocks that change: both cost far more than the hand-over of what was
// made, and the megabyte is what a checked reader reads at once, so that
// the threads seldom read the same bytes.
constexpr std::uint64_t kRangeBytes = std::uint64_t{1} << 20;
constexpr std::size_t kRangeChanges = 64;
// The fewest of the run's terms a thread places in blocks.
constexpr std::size_t kPlacedPerShare = 4096;
// What a posting of the run adds to a line at most: two numbers of ten
// digits, each with its space.
constexpr std::uint64_t kMostPairBytes = 22;
// And a term's count of postings.
constexpr std::uint64_t kMaxNumberBytes = 10;
// The ranges made and not yet written hold lines of so many bytes at most,
// besides the next to write; a slot keeps buffers of up to so many bytes,
// and a thread room for a block of up to so many terms.
constexpr std::uint64_t kMostBytesInFlight = std::uint64_t{16} << 20;
constexpr std::size_t kKeptBytes = std::size_t{2} << 20;
constexpr std::size_t kKeptTerms = 4096;
// The mapped pages of the image are let go every so many blocks.
constexpr std::uint64_t kReleaseBlocks = 4096;

}  // namespace

// What one thread makes ranges with, reused from range to range.
struct tChangedBlocks::tMaker {
  tMaker(tCheckedLines& lines, UINT docs) : old(lines), text(docs) {}
  tCheckedLines& old;
  // Where what was made of a range is written as it goes, once it holds a
  // few megabytes: a range of a great many new terms is not held whole.
  // Among several threads, only once the ranges before are written, and
  // the range's turn has come (waitTurn, false when the store stops).
  tCollectionWriter* textOut = nullptr;
  tImageWriter* imageOut = nullptr;
  std::function<bool()> waitTurn;
  bool onTurn = false;
  tLineFormatter text;  // The range's lines, counted from its start.
  tBlockEncoder blocks;
  std::string blockBytes;
  // The stored blocks gathered to be copied, from runFrom on.
  std::vector<CollectionImage::tBlock> run;
  std::uint64_t runFrom = 0;
  // The entries of the block read last are the first entryCount.
  std::vector<CollectionImage::tEntry> entries;
  std::size_t entryCount = 0;
  std::vector<tTerm> now;  // The first terms of them are the block's.
  std::size_t terms = 0;
  std::vector<tTermPatch> patchOf;  // The first patches are the block's.
  std::size_t patches = 0;
  std::vector<tPosting> merged;
  std::vector<tPosting> decoded;
  std::vector<std::string_view> oldLines;
};

// A range as made, for the image in pieces: runs of stored blocks copied
// whole, their lines from textAt in the range's on, and blocks made.
struct tChangedBlocks::tMade {
  struct tPiece {
    bool copied;
    std::size_t first, n;
    std::uint64_t textAt;
  };
  std::string lines;
  std::vector<tPiece> pieces;
  std::vector<CollectionImage::tBlock> copies;
  // The blocks made, one after another, and what the block table records
  // of each: imageAt where it lies in bytes, its lines counted from the
  // range's first.
  std::string bytes;
  std::vector<CollectionImage::tBlock> made;
  std::vector<std::pair<UINT, std::uint64_t>> changed;
  std::vector<std::uint64_t> added;
  std::exception_ptr failed;
  // Where its lines went in the text file, once written.
  std::uint64_t textBase = 0;
  enum class tState { kFree, kMade, kLinesWritten };
  tState state = tState::kFree;

  // Gives back buffers grown past kKeptBytes: a range of a great many new
  // terms is rare.
  void trim() {
    if (lines.capacity() > kKeptBytes) std::string().swap(lines);
    if (bytes.capacity() > kKeptBytes) std::string().swap(bytes);
  }
  void clear() {
    lines.clear();
    pieces.clear();
    copies.clear();
    bytes.clear();
    made.clear();
    changed.clear();
    added.clear();
    failed = nullptr;
  }
};

tChangedBlocks::tChangedBlocks(const CollectionImage& storedImage,
                               const tRunAdditions& runAdditions,
                               UINT storedDocs, UINT numDocs,
                               unsigned storeThreads)
    : image(storedImage),
      additions(runAdditions),
      fresh(runAdditions.inOrder()),
      imageDocs(storedDocs),
      docs(numDocs),
      threads(std::max(storeThreads, 1u)),
      placeOf(fresh.size()),
      freshID(fresh.size()) {
  // The block each term of the run goes to (the first for those before
  // every stored one), and every block that changes: those, and those that
  // held the terms of the documents indexed again. A term below the next
  // block's first goes where the one before it went: most of them do. On
  // the threads, a share of the terms each: reading each term's entry is a
  // miss, 35 ms of a store of 4,798 files into the kernel's 64,041 while
  // the disk waited for its first blocks.
  const std::uint64_t blocks = image.numBlocks();
  const std::size_t n = fresh.size();
  const unsigned shares = static_cast<unsigned>(
      std::clamp<std::size_t>(n / kPlacedPerShare, 1, threads));
  std::vector<std::vector<std::uint64_t>> touchedBy(shares);
  onThreads(shares, [&](unsigned k) {
    const std::size_t first = n * k / shares, end = n * (k + 1) / shares;
    std::vector<std::uint64_t>& own = touchedBy[k];
    std::uint64_t from = 0, b = 0;
    std::string_view nextFirst;
    for (std::size_t i = first; i < end; ++i) {
      const std::string_view term = fresh[i]->term();
      if (i == first || (b + 1 < blocks && term >= nextFirst)) {
        b = image.blockFor(term, from);
        if (b == blocks) {
          b = 0;
        } else {
          from = b;
        }
        if (b + 1 < blocks) nextFirst = image.firstTerm(b + 1);
      }
      placeOf[i] = b;
      if (own.empty() || own.back() != b) own.push_back(b);
    }
  });
  for (const std::vector<std::uint64_t>& own : touchedBy) {
    touched.insert(touched.end(), own.begin(), own.end());
  }
  for (UINT d = 0; d < imageDocs; ++d) {
    if (!isReindexed(d)) continue;
    reindexed.push_back(d);
    image.forEachTermOf(d, [&](UINT termID, UINT) {
      touched.push_back(image.blockOfTerm(termID));
      lost.push_back(termID);
    });
  }
  std::sort(lost.begin(), lost.end());
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
}

tChangedBlocks::~tChangedBlocks() = default;

UINT tChangedBlocks::termsAfter() {
  // The terms each block that changes ends with, counted on the threads,
  // a share of the blocks each.
  const std::size_t n = touched.size();
  std::vector<UINT> storedIn(n), newIn(n);
  const unsigned shares = static_cast<unsigned>(
      std::clamp<std::size_t>(n / kRangeChanges, 1, threads));
  onThreads(shares, [&](unsigned k) {
    const std::size_t first = n * k / shares, end = n * (k + 1) / shares;
    if (first == end) return;
    std::vector<CollectionImage::tEntry> read;
    std::size_t i = static_cast<std::size_t>(
        std::lower_bound(placeOf.begin(), placeOf.end(), touched[first]) -
        placeOf.begin());
    for (std::size_t t = first; t < end; ++t) {
      if (i == fresh.size() || placeOf[i] != touched[t]) {
        storedIn[t] = image.block(touched[t]).terms;
        continue;
      }
      // Read before the view is made: reading may move the entries.
      const std::size_t count =
          image.entriesInto(touched[t], read, CollectionImage::tRead::kTerms);
      const std::span<const CollectionImage::tEntry> entries(read.data(),
                                                             count);
      storedIn[t] = static_cast<UINT>(entries.size());
      for (std::size_t e = 0; i < fresh.size() && placeOf[i] == touched[t];
           ++i) {
        const std::string_view term = fresh[i]->term();
        while (e < entries.size() && entries[e].term < term) ++e;
        if (e == entries.size() || entries[e].term != term) ++newIn[t];
      }
    }
  });
  // The identities each gives out, known before any is made, so that the
  // blocks can be made in any order.
  firstNewID.assign(n, 0);
  firstSplitID.assign(n, 0);
  std::uint64_t newTerms = 0;
  std::uint64_t nextBlock = image.numBlocks();
  for (std::size_t t = 0; t < n; ++t) {
    firstNewID[t] = static_cast<UINT>(image.numTerms() + newTerms);
    firstSplitID[t] = static_cast<UINT>(nextBlock);
    // Whether a block of no new term splits would depend on whether it
    // changes at all: no store leaves one so long.
    const std::uint64_t terms = std::uint64_t{storedIn[t]} + newIn[t];
    if (terms > image::kMostTermsPerBlock) {
      if (newIn[t] == 0) throw CollectionImage::tFault{};
      nextBlock += (terms - 1) / image::kTermsPerBlock;
    }
    newTerms += newIn[t];
    if (image.numTerms() + newTerms >= 0xFFFFFFFFu) throw std::bad_alloc();
  }
  return static_cast<UINT>(image.numTerms() + newTerms);
}

std::vector<tChangedBlocks::tRange> tChangedBlocks::rangesToWrite() const {
  std::vector<tRange> ranges;
  const std::uint64_t blocks = image.numBlocks();
  tRange range;
  std::size_t changes = 0;
  for (std::uint64_t b = 0, t = 0, i = 0; b < blocks; ++b) {
    range.bytes += image.block(b).lines.bytes;
    for (; i < fresh.size() && placeOf[i] == b; ++i) {
      range.bytes += fresh[i]->term().size() + kMaxNumberBytes + 2 +
                     kMostPairBytes * fresh[i]->postings.size();
    }
    if (t < touched.size() && touched[t] == b) {
      ++t;
      ++changes;
    }
    if (range.bytes >= kRangeBytes || changes == kRangeChanges ||
        b + 1 - range.from == kReleaseBlocks || b + 1 == blocks) {
      range.to = b + 1;
      ranges.push_back(range);
      range = {b + 1, b + 1, t, 0};
      changes = 0;
    }
  }
  return ranges;
}

void tChangedBlocks::write(tCollectionWriter& text, tCheckedLines& old,
                           tImageWriter* img) {
  const std::vector<tRange> ranges = rangesToWrite();
  std::uint64_t sinceRelease = 0;
  const auto written = [&](const tRange& range) {
    sinceRelease += range.to - range.from;
    if (sinceRelease >= kReleaseBlocks) {
      image.releaseAll();
      sinceRelease = 0;
    }
  };
  const std::size_t helpers = std::min<std::size_t>(threads, ranges.size());
  if (helpers <= 1) {
    tMaker maker(old, docs);
    maker.textOut = &text;
    maker.imageOut = img;
    tMade made;
    for (const tRange& range : ranges) {
      make(range, maker, made);
      const std::uint64_t base = putText(made, text);
      if (img != nullptr) putImage(made, base, *img);
      made.trim();
      written(range);
    }
    std::sort(changed.begin(), changed.end());
    return;
  }

  // Each thread reads the old lines through a buffer of its own; a few
  // ranges are made ahead of the one written. This thread writes the lines
  // and one more the blocks: two files, each written in order.
  std::vector<std::unique_ptr<tCheckedLines>> readers;
  std::vector<std::unique_ptr<tMaker>> makers;
  for (std::size_t k = 0; k < helpers; ++k) {
    readers.push_back(std::make_unique<tCheckedLines>(old.fd(), image));
    makers.push_back(std::make_unique<tMaker>(*readers.back(), docs));
    makers.back()->textOut = &text;
    makers.back()->imageOut = img;
  }
  const std::size_t slots = helpers + 2;
  std::vector<tMade> made(slots);
  std::mutex lock;
  std::condition_variable changes;  // Of any of what follows.
  std::size_t next = 0, putCount = 0;
  std::uint64_t bytesInFlight = 0;  // Of the ranges taken and not written.
  bool stopping = false;
  std::exception_ptr imageFailed;
  // Waits until done() holds or the store stops; false when it stops.
  const auto waitFor = [&](const auto& done) {
    std::unique_lock<std::mutex> hold(lock);
    changes.wait(hold, [&] { return stopping || done(); });
    return !stopping;
  };
  const auto work = [&](tMaker& maker) {
    for (;;) {
      std::size_t r = 0;
      {
        std::unique_lock<std::mutex> hold(lock);
        changes.wait(hold, [&] {
          return stopping || next == ranges.size() || next == putCount ||
                 (next < putCount + slots &&
                  bytesInFlight + ranges[next].bytes <= kMostBytesInFlight);
        });
        if (stopping || next == ranges.size()) return;
        r = next++;
        bytesInFlight += ranges[r].bytes;
      }
      tMade& out = made[r % slots];
      // The writers wait for this range: what it spills it writes itself.
      maker.waitTurn = [&, r] {
        return waitFor([&] { return putCount == r; });
      };
      try {
        make(ranges[r], maker, out);
      } catch (...) {
        out.failed = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        out.state = tMade::tState::kMade;
      }
      changes.notify_all();
    }
  };
  const auto writeImage = [&] {
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      tMade& ready = made[r % slots];
      if (!waitFor(
              [&] { return ready.state == tMade::tState::kLinesWritten; })) {
        return;
      }
      try {
        if (img != nullptr) putImage(ready, ready.textBase, *img);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        imageFailed = std::current_exception();
        stopping = true;
      }
      ready.trim();
      {
        std::lock_guard<std::mutex> hold(lock);
        ready.state = tMade::tState::kFree;
        bytesInFlight -= ranges[r].bytes;
        ++putCount;
      }
      changes.notify_all();
    }
  };
  std::vector<std::thread> pool;
  // However this thread leaves, the others stop first: they use what lives
  // here.
  struct tJoin {
    std::vector<std::thread>& pool;
    std::mutex& lock;
    std::condition_variable& changes;
    bool& stopping;
    ~tJoin() {
      {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
      }
      changes.notify_all();
      for (std::thread& thread : pool) thread.join();
    }
  } join{pool, lock, changes, stopping};
  for (std::size_t k = 0; k < helpers; ++k) {
    pool.emplace_back(work, std::ref(*makers[k]));
  }
  pool.emplace_back(writeImage);
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    tMade& ready = made[r % slots];
    if (!waitFor([&] { return ready.state == tMade::tState::kMade; })) break;
    // At the range's turn, as on one thread.
    if (ready.failed) std::rethrow_exception(ready.failed);
    ready.textBase = putText(ready, text);
    written(ranges[r]);
    {
      std::lock_guard<std::mutex> hold(lock);
      ready.state = tMade::tState::kLinesWritten;
    }
    changes.notify_all();
  }
  waitFor([&] { return putCount == ranges.size(); });
  if (imageFailed) std::rethrow_exception(imageFailed);
  std::sort(changed.begin(), changed.end());
}

void tChangedBlocks::make(const tRange& range, tMaker& maker, tMade& made) {
  maker.onTurn = false;
  made.clear();
  maker.text.clear();
  maker.run.clear();
  std::size_t next = static_cast<std::size_t>(
      std::lower_bound(placeOf.begin(), placeOf.end(), range.from) -
      placeOf.begin());
  for (std::uint64_t b = range.from, t = range.touchedFrom; b < range.to; ++b) {
    const CollectionImage::tBlock info = image.block(b);
    if (t < touched.size() && touched[t] == b) {
      UINT nextID = firstNewID[t];
      UINT nextBlock = firstSplitID[t];
      ++t;
      // Before the block's entries are read: mending a damaged block of
      // the run reads its own.
      copyRun(maker, made);
      if (changedTerms(b, next, nextID, maker)) {
        makeChanged(info, nextBlock, maker, made);
        spill(maker, made);
        continue;
      }
    }
    if (maker.run.empty()) maker.runFrom = b;
    maker.run.push_back(info);
  }
  copyRun(maker, made);
  maker.text.takeLines(made.lines);
  // The slots of a block that took in a great many new terms are given
  // back: every thread would keep those of the largest it made.
  if (maker.now.capacity() > kKeptTerms) std::vector<tTerm>().swap(maker.now);
}

void tChangedBlocks::copyRun(tMaker& maker, tMade& made) const {
  std::vector<CollectionImage::tBlock>& run = maker.run;
  if (run.empty()) return;
  tLineFormatter& text = maker.text;
  const std::uint64_t textAt = text.offset();
  for (std::size_t k = 0; k < run.size(); ++k) {
    std::string_view bytes;
    if (maker.old.view(run[k].lines, bytes)) {
      text.putLines(bytes);
      continue;
    }
    // Not as the image recorded: written from what the image holds, so
    // that the damage is mended, not copied into every later store.
    const std::size_t n = image.entriesInto(maker.runFrom + k, maker.entries,
                                            CollectionImage::tRead::kPostings);
    const std::span<const CollectionImage::tEntry> entries(maker.entries.data(),
                                                           n);
    const std::uint64_t at = text.offset();
    for (const CollectionImage::tEntry& e : entries) {
      text.addTerm(e.term, e.postings.data(),
                   static_cast<UINT>(e.postings.size()));
    }
    if (text.offset() - at != run[k].lines.bytes) {
      throw CollectionImage::tFault{};
    }
  }
  if (maker.imageOut != nullptr) {
    made.pieces.push_back({true, made.copies.size(), run.size(), textAt});
    made.copies.insert(made.copies.end(), run.begin(), run.end());
  }
  run.clear();
}

bool tChangedBlocks::changedTerms(std::uint64_t b, std::size_t& next,
                                  UINT& nextID, tMaker& maker) {
  // Only the lists that change are decoded; the others are copied as they
  // are encoded.
  maker.entryCount =
      image.entriesInto(b, maker.entries, CollectionImage::tRead::kEncoded);
  const std::span<const CollectionImage::tEntry> entries(maker.entries.data(),
                                                         maker.entryCount);
  std::size_t& terms = maker.terms;
  std::size_t& patches = maker.patches;
  terms = patches = 0;
  std::size_t& i = next;
  for (std::size_t e = 0;
       e < entries.size() || (i < fresh.size() && placeOf[i] == b);) {
    const bool takeFresh =
        i < fresh.size() && placeOf[i] == b &&
        (e == entries.size() || fresh[i]->term() <= entries[e].term);
    // A block may take in a great many new terms: their slots are small,
    // and reused from block to block.
    if (terms == maker.now.size()) maker.now.emplace_back();
    tTerm& term = maker.now[terms++];
    term.patched = false;
    term.more = nullptr;
    if (takeFresh &&
        (e == entries.size() || fresh[i]->term() < entries[e].term)) {
      term.term = fresh[i]->term();
      term.id = freshID[i] = nextID++;
      term.isNew = true;
      term.same = false;
      term.more = &fresh[i]->postings;
      ++i;
    } else {
      term.stored = e;
      const CollectionImage::tEntry& stored = entries[e++];
      term.term = stored.term;
      term.id = stored.id;
      term.isNew = false;
      term.encoded = stored.encoded;
      const bool lostSome =
          std::binary_search(lost.begin(), lost.end(), term.id);
      if (takeFresh) {
        term.more = &fresh[i]->postings;
        freshID[i++] = term.id;
      }
      term.same = true;
      if (term.more != nullptr || lostSome) {
        if (patches == maker.patchOf.size()) maker.patchOf.emplace_back();
        tTermPatch& patch = maker.patchOf[patches];
        patch.plan(image, stored, reindexed, term.more);
        // A document indexed again with the same counts leaves it so.
        if (!patch.same()) {
          term.same = false;
          term.patched = true;
          term.patch = patches++;
        }
      }
    }
  }
  return terms != entries.size() ||
         !std::all_of(maker.now.begin(), maker.now.begin() + terms,
                      [](const tTerm& term) { return term.same; });
}

void tChangedBlocks::makeChanged(const CollectionImage::tBlock& info,
                                 UINT& nextBlock, tMaker& maker, tMade& made) {
  tLineFormatter& text = maker.text;
  tBlockEncoder& img = maker.blocks;
  const auto endBlock = [&] {
    CollectionImage::tBlock b;
    if (!img.endBlock(maker.blockBytes, b)) return;
    b.imageAt = made.bytes.size();
    made.bytes += maker.blockBytes;
    made.pieces.push_back({false, made.made.size(), 1, 0});
    made.made.push_back(b);
  };
  // The lines of the terms left as they were are copied, checked, from the
  // old file: a long line of a common term costs a copy, not its
  // formatting.
  std::vector<std::string_view>& oldLines = maker.oldLines;
  oldLines.clear();
  std::string_view oldBlock;
  if (maker.old.view(info.lines, oldBlock)) {
    for (std::size_t start = 0; start < oldBlock.size();) {
      const std::size_t end = oldBlock.find('\n', start) + 1;
      oldLines.push_back(oldBlock.substr(start, end - start));
      start = end;
    }
  }
  const std::span<const CollectionImage::tEntry> entries(maker.entries.data(),
                                                         maker.entryCount);
  if (oldLines.size() != entries.size()) oldLines.clear();
  // A block grown too long is split; its first part keeps its identity.
  const std::size_t terms = maker.terms;
  const bool split = terms > image::kMostTermsPerBlock;
  UINT id = info.id;
  for (std::size_t k = 0; k < terms; ++k) {
    if (split && k > 0 && k % image::kTermsPerBlock == 0) {
      if (maker.imageOut != nullptr) endBlock();
      spill(maker, made);
      id = nextBlock++;
    }
    tTerm& term = maker.now[k];
    const std::uint64_t at = text.offset();
    // The postings to write, where the line is not copied.
    const tPosting* list = nullptr;
    UINT n = 0;
    if (term.patched) {
      tTermPatch& patch = maker.patchOf[term.patch];
      if (!oldLines.empty()) {
        if (!patch.locate(oldLines[term.stored], term.term)) {
          throw CollectionImage::tFault{};
        }
        patch.writeLine(text, term.term);
        if (maker.imageOut == nullptr) continue;
        if (img.termsInBlock() == 0) img.beginBlock(id);
        patch.writeList(img, term.term, term.id, {at, text.offset() - at});
        made.changed.emplace_back(term.id,
                                  tImageWriter::termWord(patch.postings(), id));
        continue;
      }
      mergeFromImage(term, maker);
      list = maker.merged.data();
      n = static_cast<UINT>(maker.merged.size());
    } else if (term.isNew) {
      list = term.more->begin();
      n = term.more->size();
    }
    const bool copied = term.same && !oldLines.empty() &&
                        oldLines[term.stored].size() > term.term.size() &&
                        oldLines[term.stored].starts_with(term.term) &&
                        oldLines[term.stored][term.term.size()] == ' ';
    if (term.same) {
      n = image.documentFrequency(term.id);
      if (!copied) {
        image.decode(entries[term.stored], maker.merged);
        list = maker.merged.data();
      }
    }
    if (copied) {
      text.putLines(oldLines[term.stored]);
    } else {
      text.addTerm(term.term, list, n);
    }
    if (maker.imageOut == nullptr) continue;
    if (img.termsInBlock() == 0) img.beginBlock(id);
    if (term.same) {
      img.addEncodedTerm(term.term, term.id, n, term.encoded,
                         {at, text.offset() - at});
    } else {
      img.addTerm(term.term, term.id, list, n, {at, text.offset() - at});
    }
    const std::uint64_t word = tImageWriter::termWord(n, id);
    if (term.isNew) {
      made.added.push_back(word);
    } else if (!term.same || id != info.id) {
      // Only a term whose postings or block changed has another entry.
      made.changed.emplace_back(term.id, word);
    }
  }
  if (maker.imageOut != nullptr) endBlock();
}

void tChangedBlocks::mergeFromImage(const tTerm& term, tMaker& maker) const {
  // The old block's lines are damaged: the line is written from the
  // image's postings, mending it.
  std::vector<tPosting>& decoded = maker.decoded;
  image.decode(maker.entries[term.stored], decoded);
  std::erase_if(decoded, [this](tPosting p) { return isReindexed(p.docID); });
  if (term.more != nullptr) {
    mergeLists(decoded.data(), static_cast<UINT>(decoded.size()),
               term.more->begin(), term.more->size(), maker.merged);
  } else {
    maker.merged = decoded;
  }
}

void tChangedBlocks::spill(tMaker& maker, tMade& made) {
  if (maker.textOut == nullptr ||
      maker.text.offset() + made.bytes.size() < kKeptBytes) {
    return;
  }
  if (maker.waitTurn && !maker.onTurn) {
    if (!maker.waitTurn()) throw tStopped{};
    maker.onTurn = true;
  }
  maker.text.takeLines(made.lines);
  const std::uint64_t base = putText(made, *maker.textOut);
  if (maker.imageOut != nullptr) putImage(made, base, *maker.imageOut);
  made.clear();
}

std::uint64_t tChangedBlocks::putText(const tMade& made,
                                      tCollectionWriter& text) {
  const std::uint64_t base = text.offset();
  text.putLines(made.lines);
  changed.insert(changed.end(), made.changed.begin(), made.changed.end());
  added.insert(added.end(), made.added.begin(), made.added.end());
  return base;
}

void tChangedBlocks::putImage(const tMade& made, std::uint64_t base,
                              tImageWriter& img) const {
  for (const tMade::tPiece& piece : made.pieces) {
    if (piece.copied) {
      img.copyBlocks(image.descriptor(), made.copies.data() + piece.first,
                     piece.n, base + piece.textAt);
      continue;
    }
    const CollectionImage::tBlock& b = made.made[piece.first];
    img.putBlock(std::string_view(made.bytes).substr(b.imageAt, b.bytes), b,
                 base);
  }
}
