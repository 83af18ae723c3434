#include "Engine/WholeStore.h"

#include <algorithm>

#include "Engine/ImageFormat.h"

namespace {

// A run closes at the end of a block once it holds this many postings or
// terms: enough to keep a thread busy for a while, little beside the
// collection in memory.
constexpr std::size_t kRunPostings = 1 << 14;
constexpr std::size_t kRunTerms = 1 << 11;

// Terms ahead whose postings are asked for.
constexpr std::size_t kAhead = 8;

// The postings of the runs in flight, unless one alone holds more: a run
// is whole blocks, and a block of common terms can hold millions.
constexpr std::size_t kPostingsInFlight = 1 << 18;

// A run of more postings is formatted and encoded by the thread that
// writes, straight into the files: made apart, its lines alone would add
// tens of megabytes to the store's peak.
constexpr std::size_t kDirectPostings = 1 << 18;

// Room a written run keeps for the next: what a block of common terms
// needed is given back.
constexpr std::size_t kKeptBytes = 1 << 20;

}  // namespace

struct tWholeStore::tChunk {
  std::uint64_t number = 0;  // Runs before it.
  UINT firstID = 0;
  struct tTerm {
    std::string_view term;
    const tPosting* first;  // Null where copied, at copiedAt.
    std::size_t copiedAt;
    UINT n;
  };
  std::vector<tTerm> terms;
  std::vector<tPosting> copied;
  // Its terms as the threads read them once it is in flight: held apart,
  // not read again through the run, whose other members other threads
  // write.
  struct tTerms {
    const tTerm* at;
    std::size_t n;
    const tPosting* copied;
    const tPosting* postingsAt(std::size_t k) const {
      return at[k].first != nullptr ? at[k].first : copied + at[k].copiedAt;
    }
  };
  tTerms ownTerms() const {
    return {terms.data(), terms.size(), copied.data()};
  }
  std::size_t postings = 0;
  // Made by a thread: the lines, and the blocks one after another, each
  // with where it ends and what the block table records of it, its lines
  // counted from the run's first.
  alignas(64) std::string lines;
  std::string blockBytes;
  std::vector<std::pair<std::size_t, CollectionImage::tBlock>> blocks;
  alignas(64) bool taken = false, made = false;
  bool direct = false;  // Made by the thread that writes it.
  unsigned listed = 0;  // Threads making lists that are done with it.
  std::exception_ptr failed;
  // Empties it, its room kept.
  void reuse() {
    terms.clear();
    if (copied.capacity() * sizeof(tPosting) > kKeptBytes) {
      std::vector<tPosting>().swap(copied);
    }
    copied.clear();
    postings = 0;
    if (lines.capacity() > kKeptBytes) std::string().swap(lines);
    lines.clear();
    if (blockBytes.capacity() > kKeptBytes) std::string().swap(blockBytes);
    blockBytes.clear();
    blocks.clear();
    made = taken = direct = false;
    listed = 0;
  }
};

tWholeStore::tWholeStore(unsigned threadCount, UINT numDocs,
                         tCollectionWriter& textWriter, tImageWriter* image,
                         std::vector<tImageWriter::tList>& docLists,
                         std::vector<UINT>& docTokens)
    : docs(numDocs),
      text(textWriter),
      img(image),
      lists(docLists),
      tokens(docTokens),
      listers(image != nullptr ? threadCount : 0),
      // A thread making lists may lag a run behind.
      mostInFlight(std::size_t{threadCount} + 2),
      filling(std::make_unique<tChunk>()) {
  try {
    for (unsigned t = 0; t < threadCount; ++t) {
      threads.emplace_back([this] { work(); });
    }
    for (unsigned t = 0; t < listers; ++t) {
      const UINT first = static_cast<UINT>(std::uint64_t{docs} * t / listers);
      const UINT end =
          static_cast<UINT>(std::uint64_t{docs} * (t + 1) / listers);
      threads.emplace_back([this, first, end] { list(first, end); });
    }
    threads.emplace_back([this] { write(); });
  } catch (...) {
    stop();
    throw;
  }
}

tWholeStore::~tWholeStore() { stop(); }

void tWholeStore::stop() {
  {
    const std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  workToDo.notify_all();
  madeOne.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void tWholeStore::add(std::string_view term, const tPosting* first, UINT n,
                      bool lasting) {
  tChunk& chunk = *filling;
  if (chunk.terms.empty()) chunk.firstID = nextID;
  if (lasting) {
    chunk.terms.push_back({term, first, 0, n});
  } else {
    chunk.terms.push_back({term, nullptr, chunk.copied.size(), n});
    chunk.copied.insert(chunk.copied.end(), first, first + n);
  }
  chunk.postings += n;
  ++nextID;
  if (nextID % image::kTermsPerBlock == 0 &&
      (chunk.postings >= kRunPostings || chunk.terms.size() >= kRunTerms)) {
    submit();
  }
}

void tWholeStore::submit() {
  if (filling->terms.empty()) return;
  std::unique_lock<std::mutex> hold(lock);
  const bool direct = filling->postings > kDirectPostings;
  const std::size_t held = direct ? 0 : filling->postings;
  written.wait(hold, [&] {
    return inFlight.empty() ||
           (inFlight.size() < mostInFlight &&
            postingsInFlight + held <= kPostingsInFlight) ||
           failed;
  });
  if (failed) std::rethrow_exception(failed);
  postingsInFlight += held;
  filling->direct = direct;
  filling->taken = filling->made = direct;
  filling->number = submitted++;
  inFlight.push_back(std::move(filling));
  // A run written is made again: its room, much of it large enough to be
  // mapped afresh and faulted in page by page, is in place.
  if (!spare.empty()) {
    filling = std::move(spare.back());
    spare.pop_back();
  }
  hold.unlock();
  // A thread to make it, and every one making lists.
  workToDo.notify_all();
  if (filling == nullptr) filling = std::make_unique<tChunk>();
}

void tWholeStore::finish() {
  submit();
  std::unique_lock<std::mutex> hold(lock);
  written.wait(hold, [this] { return runsWritten == submitted || failed; });
  if (failed) std::rethrow_exception(failed);
}

void tWholeStore::write() {
  for (;;) {
    std::unique_ptr<tChunk> chunk;
    {
      std::unique_lock<std::mutex> hold(lock);
      madeOne.wait(hold, [this] {
        if (stopping) return true;
        if (inFlight.empty()) return false;
        const tChunk& oldest = *inFlight.front();
        return oldest.made && oldest.listed == listers;
      });
      if (stopping) return;
      chunk = std::move(inFlight.front());
      inFlight.pop_front();
      if (!chunk->direct) postingsInFlight -= chunk->postings;
    }
    // Past a failure, runs are only let go, for the caller to learn of it.
    std::exception_ptr failure = chunk->failed;
    if (!failure && !failed) {
      try {
        if (chunk->direct) {
          writeDirect(*chunk);
        } else {
          writeRun(*chunk);
        }
      } catch (...) {
        failure = std::current_exception();
      }
    }
    chunk->reuse();
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (failure && !failed) failed = failure;
      spare.push_back(std::move(chunk));
      ++runsWritten;
    }
    written.notify_all();
  }
}

void tWholeStore::writeRun(const tChunk& chunk) {
  const std::uint64_t base = text.offset();
  text.putLines(chunk.lines);
  if (img == nullptr) return;
  const std::string_view bytes = chunk.blockBytes;
  std::size_t at = 0;
  for (const auto& [end, info] : chunk.blocks) {
    img->putBlock(bytes.substr(at, end - at), info, base);
    at = end;
  }
}

void tWholeStore::writeDirect(const tChunk& chunk) {
  const tChunk::tTerms terms = chunk.ownTerms();
  UINT id = chunk.firstID;
  for (std::size_t k = 0; k < terms.n; ++k, ++id) {
    const std::string_view term = terms.at[k].term;
    const tPosting* first = terms.postingsAt(k);
    const UINT n = terms.at[k].n;
    const std::uint64_t at = text.offset();
    text.addTerm(term, first, n);
    if (img == nullptr) continue;
    if (id % image::kTermsPerBlock == 0) {
      directBlocks.beginBlock(id / image::kTermsPerBlock);
    }
    directBlocks.addTerm(term, id, first, n, {at, text.offset() - at});
    if ((id + 1) % image::kTermsPerBlock == 0 || k + 1 == terms.n) {
      CollectionImage::tBlock info;
      directBlocks.endBlock(directBlock, info);
      img->putBlock(directBlock, info, 0);
    }
  }
}

void tWholeStore::work() {
  tLineFormatter lines(docs);
  tBlockEncoder blocks;
  std::string block;
  for (;;) {
    tChunk* chunk = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock);
      workToDo.wait(hold, [&] {
        if (stopping) return true;
        for (const std::unique_ptr<tChunk>& c : inFlight) {
          if (!c->taken) {
            chunk = c.get();
            return true;
          }
        }
        return false;
      });
      if (chunk == nullptr) return;
      chunk->taken = true;
    }
    std::exception_ptr thrown;
    try {
      make(*chunk, lines, blocks, block);
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> hold(lock);
      chunk->made = true;
      if (thrown && !chunk->failed) chunk->failed = thrown;
    }
    madeOne.notify_all();
  }
}

void tWholeStore::make(tChunk& chunk, tLineFormatter& lines,
                       tBlockEncoder& blocks, std::string& block) {
  const tChunk::tTerms terms = chunk.ownTerms();
  const bool encoding = img != nullptr;
  lines.clear();
  UINT id = chunk.firstID;
  for (std::size_t k = 0; k < terms.n; ++k, ++id) {
    if (k + kAhead < terms.n) __builtin_prefetch(terms.postingsAt(k + kAhead));
    const std::string_view term = terms.at[k].term;
    const tPosting* first = terms.postingsAt(k);
    const UINT n = terms.at[k].n;
    const std::uint64_t at = lines.lines().size();
    lines.addTerm(term, first, n);
    if (!encoding) continue;
    if (id % image::kTermsPerBlock == 0) {
      blocks.beginBlock(id / image::kTermsPerBlock);
    }
    blocks.addTerm(term, id, first, n, {at, lines.lines().size() - at});
    if ((id + 1) % image::kTermsPerBlock == 0 || k + 1 == terms.n) {
      CollectionImage::tBlock info;
      blocks.endBlock(block, info);
      chunk.blockBytes.append(block);
      chunk.blocks.emplace_back(chunk.blockBytes.size(), info);
    }
  }
  lines.takeLines(chunk.lines);
}

void tWholeStore::list(UINT first, UINT end) {
  for (std::uint64_t number = 0;; ++number) {
    tChunk* chunk = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock);
      // A run stays in flight until every thread has listed it: the
      // next is the one after the last this thread listed, if submitted.
      workToDo.wait(hold, [&] {
        return stopping ||
               (!inFlight.empty() && inFlight.back()->number >= number);
      });
      if (stopping) return;
      chunk = inFlight[number - inFlight.front()->number].get();
    }
    std::exception_ptr thrown;
    try {
      list(*chunk, first, end);
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> hold(lock);
      ++chunk->listed;
      if (thrown && !chunk->failed) chunk->failed = thrown;
    }
    madeOne.notify_all();
  }
}

void tWholeStore::list(const tChunk& chunk, UINT first, UINT end) {
  const tChunk::tTerms terms = chunk.ownTerms();
  UINT* const tokensOf = tokens.data();
  tImageWriter::tList* const listOf = lists.data();
  UINT id = chunk.firstID;
  for (std::size_t k = 0; k < terms.n; ++k, ++id) {
    // The run's postings lie where they were entered, far apart: those of
    // a term a few ahead are asked for while these are listed.
    if (k + kAhead < terms.n) __builtin_prefetch(terms.postingsAt(k + kAhead));
    const tPosting* p = terms.postingsAt(k);
    const tPosting* const last = p + terms.at[k].n;
    // By ascending docID: most terms are in a few documents, a common
    // one's range is found by halving.
    if (last - p > 16) {
      p = std::lower_bound(p, last, first,
                           [](const tPosting& posting, UINT doc) {
                             return posting.docID < doc;
                           });
    }
    for (; p != last && p->docID < end; ++p) {
      if (p->docID < first) continue;
      tokensOf[p->docID] += p->termCount;
      listOf[p->docID].add(id, p->termCount);
    }
  }
}
