#include "Engine/WholeStore.h"

#include "Engine/ImageFormat.h"

namespace {

// A run closes at the end of a block once it holds this many postings or
// terms: enough to keep a thread busy for a while, little beside the
// collection in memory.
constexpr std::size_t kRunPostings = 1 << 16;
constexpr std::size_t kRunTerms = 1 << 13;

}  // namespace

struct tWholeStore::tChunk {
  UINT firstID = 0;
  struct tTerm {
    std::string_view term;
    const tPosting* first;  // Null where copied, at copiedAt.
    std::size_t copiedAt;
    UINT n;
  };
  std::vector<tTerm> terms;
  std::vector<tPosting> copied;
  std::size_t postings = 0;
  // Made by a thread: the lines, and each block with what the block table
  // records of it, its lines counted from the run's first.
  std::string lines;
  std::vector<std::pair<std::string, CollectionImage::tBlock>> blocks;
  bool taken = false, made = false;
  std::exception_ptr failed;
};

tWholeStore::tWholeStore(unsigned threadCount, UINT numDocs,
                         tCollectionWriter& textWriter, tImageWriter* image)
    : docs(numDocs),
      text(textWriter),
      img(image),
      mostInFlight(std::size_t{threadCount} + 1),
      filling(std::make_unique<tChunk>()) {
  for (unsigned t = 0; t < threadCount; ++t) {
    threads.emplace_back([this] { work(); });
  }
}

tWholeStore::~tWholeStore() {
  {
    const std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  workToDo.notify_all();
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
  while (inFlight.size() >= mostInFlight) {
    hold.unlock();
    writeOldest();
    hold.lock();
  }
  inFlight.push_back(std::move(filling));
  hold.unlock();
  workToDo.notify_one();
  filling = std::make_unique<tChunk>();
}

void tWholeStore::finish() {
  submit();
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (inFlight.empty()) return;
    }
    writeOldest();
  }
}

void tWholeStore::writeOldest() {
  std::unique_ptr<tChunk> chunk;
  {
    std::unique_lock<std::mutex> hold(lock);
    madeOne.wait(hold, [this] { return inFlight.front()->made; });
    chunk = std::move(inFlight.front());
    inFlight.pop_front();
  }
  if (chunk->failed) std::rethrow_exception(chunk->failed);
  const std::uint64_t base = text.offset();
  text.putLines(chunk->lines);
  if (img == nullptr) return;
  for (const auto& [bytes, info] : chunk->blocks) {
    img->putBlock(bytes, info, base);
  }
}

void tWholeStore::work() {
  tLineFormatter lines(docs);
  tBlockEncoder blocks;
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
    try {
      make(*chunk, lines, blocks);
    } catch (...) {
      chunk->failed = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> hold(lock);
      chunk->made = true;
    }
    madeOne.notify_all();
  }
}

void tWholeStore::make(tChunk& chunk, tLineFormatter& lines,
                       tBlockEncoder& blocks) {
  lines.clear();
  UINT id = chunk.firstID;
  for (std::size_t k = 0; k < chunk.terms.size(); ++k, ++id) {
    const tChunk::tTerm& term = chunk.terms[k];
    const tPosting* first = term.first != nullptr
                                ? term.first
                                : chunk.copied.data() + term.copiedAt;
    const std::uint64_t at = lines.lines().size();
    lines.addTerm(term.term, first, term.n);
    if (img == nullptr) continue;
    if (id % image::kTermsPerBlock == 0) {
      blocks.beginBlock(id / image::kTermsPerBlock);
    }
    blocks.addTerm(term.term, id, first, term.n,
                   {at, lines.lines().size() - at});
    if ((id + 1) % image::kTermsPerBlock == 0 || k + 1 == chunk.terms.size()) {
      auto& [bytes, info] = chunk.blocks.emplace_back();
      blocks.endBlock(bytes, info);
    }
  }
  chunk.lines.assign(lines.lines());
}
