#include "ParallelFeeder.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "Common/InputFile.h"
#include "Engine/CollectionFile.h"
#include "Engine/FileCheck.h"
#include "Engine/RunAdditions.h"
#include "Engine/TermCounts.h"

namespace {

// What a worker found of a file: each outcome a line of its own.
enum class tOutcome {
  kUnsupportedName,
  kDirectory,
  kNotRegular,
  kNotFound,
  kUnchanged,
  kIndexed,
  kReadError,
  kRaised,  // An exception, kept for the file's turn.
};

constexpr std::size_t kEntriesPerWake = 8;

// No document is entered by this number.
constexpr std::size_t kNotEntered = ~std::size_t{0};

// One file in flight: what the entering thread resolved before handing it
// out, then what a worker made of it.
struct tJob {
  const std::string* name = nullptr;
  // Whether the name is a stored document this run had not indexed when
  // the file was handed out; then docID and its stored facts.
  bool stored = false;
  UINT docID = 0;
  tDocFacts storedFacts;

  tOutcome outcome = tOutcome::kNotFound;
  UINT count = 0;  // Tokens, indexed or as stored.
  tFileCheck::tVerdict verdict;
  // Its terms counted in the parts of the run's terms, one table each.
  std::vector<tTermCounts> parts;
  std::exception_ptr raised;
  unsigned long long bytes = 0;  // Of the window, while in flight.
  bool done = false;
  // Its number among the documents the entering threads enter, and the
  // docID they enter it as; kNotEntered for none.
  std::size_t entry = kNotEntered;
  UINT enteredAs = 0;
};

// A table this large is freed once entered, not kept for the next file:
// the window's tables then hold no more than its bytes, in the main.
constexpr std::size_t kKeptTableBytes = 64 << 10;

// What reads and tokenizes files: a worker thread's, or the main thread's
// for a file it must read again itself.
struct tReader {
  std::unique_ptr<Tokenizer> chain;
  std::unique_ptr<tFileCheck> check;
  InputFile file;
};

// The files in flight and the threads that work on them. Files are handed
// out in order, at most slots.size() ahead of the oldest whose slot is not
// free; a worker takes the oldest not taken, so that the next to enter is
// always taken before any after it. Where the run's terms are in parts,
// each part's terms are entered by a thread of its own, document after
// document, and a file's slot is free once every part of it is entered.
class tPipeline {
 public:
  tPipeline(SearchEngine& engine, const tRunChain& chain,
            const std::vector<std::string>& names, unsigned workers);
  tPipeline(const tPipeline&) = delete;
  tPipeline& operator=(const tPipeline&) = delete;
  // Stops and joins the threads; files still in flight are dropped.
  ~tPipeline();

  // The job of names[i], done. REQUIRES: i is the next to enter.
  tJob& await(std::size_t i);
  // Reads names[i] again on this thread, as a worker would, but for no
  // stored document. REQUIRES: await(i) returned.
  void redo(std::size_t i);
  // Enters names[i]'s counted terms as docID, now, on this thread or on
  // the entering threads. REQUIRES: await(i) returned; beginIndex gave it
  // docID.
  void enter(std::size_t i, UINT docID);
  // Waits until every document passed to enter is entered.
  void drain();
  // Waits until every document is entered and each part's terms ordered,
  // for the store. REQUIRES: no more documents are entered.
  void order();
  // Is done with names[i]. REQUIRES: await(i) returned.
  void finish(std::size_t i);

 private:
  // Stops and joins the threads.
  void stop();
  // Frees the slots of the names before next that are done with. hold
  // holds lock.
  void freeSlots(std::unique_lock<std::mutex>& hold);
  // Hands out names up to the window's end.
  void handOut();
  void work(tReader& reader);
  void enterPart(unsigned part);
  // Merges its range of the parts' orders once this thread is told to.
  void mergeRange(unsigned part);
  // Reads and tokenizes job's file, names[i], with reader; claims window
  // bytes for it when claim (it is not read again on this thread).
  void run(tReader& reader, tJob& job, std::size_t i, bool claim);
  // Waits until size more bytes fit in the window, or i is the next to
  // enter (a file larger than the window goes alone).
  void claimBytes(tJob& job, std::size_t i, unsigned long long size);
  void raise();
  // Wakes the entering threads that wait for a document.
  void wakeEnterers(std::unique_lock<std::mutex>& hold);

  SearchEngine& engine;
  const std::vector<std::string>& names;
  const unsigned parts;  // Of the run's terms.
  const unsigned long long windowBytes;
  std::vector<tJob> slots;  // names[i]'s at i % slots.size().
  std::vector<std::unique_ptr<tReader>> readers;  // A worker's each.
  tReader own;                                    // This thread's.
  std::vector<std::thread> threads;

  std::mutex lock;
  std::condition_variable jobReady;    // Handed out, or stopping.
  std::condition_variable jobDone;     // The next to enter is done.
  std::condition_variable bytesFreed;  // Or the next to enter moved on.
  std::condition_variable entryReady;  // A document to enter, or stopping.
  std::condition_variable entered;     // A part of a document was entered.
  std::size_t handed = 0;              // Names handed out.
  std::size_t taken = 0;               // Names a worker took.
  std::size_t next = 0;                // The next name to enter.
  std::size_t freed = 0;               // Names whose slots are free.
  std::size_t idleWorkers = 0;         // Waiting for a file.
  unsigned long long bytesInFlight = 0;
  // The documents passed to the entering threads, by their number: the
  // slot of each; and how many each part has entered.
  std::vector<std::size_t> entrySlots;
  std::size_t entries = 0;
  std::vector<std::size_t> partEntered;
  std::exception_ptr entryRaised;  // The first an entering thread raised.
  bool ordering = false;           // Every document is passed to enter.
  unsigned idleEnterers = 0;       // Waiting for a document.
  unsigned partsOrdered = 0;
  bool merging = false;  // The parts' orders are to be merged.
  unsigned partsMerged = 0;
  bool stopping = false;
};

tPipeline::tPipeline(SearchEngine& searchEngine, const tRunChain& chain,
                     const std::vector<std::string>& files, unsigned count)
    : engine(searchEngine),
      names(files),
      parts(searchEngine.runTermParts()),
      windowBytes(tParallelFeeder::windowBytesFor(count)),
      slots(std::size_t{count} * tParallelFeeder::kFilesPerWorker),
      entrySlots(slots.size()),
      partEntered(parts, 0) {
  for (tJob& job : slots) {
    job.parts.resize(parts);
    for (tTermCounts& part : job.parts) part.prepareMemory();
  }
  // Made here, on one thread: the stop-word list and the window of trust
  // are read by this thread alone.
  own.chain = chain.makeAnother();
  own.check = engine.makeFileCheck();
  for (unsigned w = 0; w < count; ++w) {
    auto reader = std::make_unique<tReader>();
    reader->chain = chain.makeAnother();
    reader->check = engine.makeFileCheck();
    readers.push_back(std::move(reader));
  }
  try {
    for (const std::unique_ptr<tReader>& reader : readers) {
      tReader* const each = reader.get();
      threads.emplace_back([this, each] { work(*each); });
    }
    // With one part this thread enters the documents itself.
    for (unsigned part = 0; parts > 1 && part < parts; ++part) {
      threads.emplace_back([this, part] { enterPart(part); });
    }
  } catch (...) {
    stop();
    throw;
  }
}

tPipeline::~tPipeline() { stop(); }

void tPipeline::stop() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  jobReady.notify_all();
  bytesFreed.notify_all();
  entryReady.notify_all();
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void tPipeline::handOut() {
  std::size_t until = freed + slots.size();
  if (until > names.size()) until = names.size();
  // A quarter of the window at a time, unless the next to enter waits: a
  // worker woken for every file that leaves the window costs this thread
  // a system call for each.
  if (handed == until || (handed > next && until - handed < slots.size() / 4)) {
    return;
  }
  const std::size_t from = handed;
  // The slots past handed are no worker's: filled unlocked, published by
  // the count under the lock.
  for (std::size_t i = handed; i < until; ++i) {
    tJob& job = slots[i % slots.size()];
    job.name = &names[i];
    // Resolved here, where the engine is: its lookups are this thread's.
    job.stored = engine.storedFacts(names[i], job.docID, job.storedFacts);
    job.done = false;
    job.raised = nullptr;
    job.bytes = 0;
    job.entry = kNotEntered;
  }
  std::size_t idle;
  {
    std::lock_guard<std::mutex> hold(lock);
    handed = until;
    idle = idleWorkers;
  }
  // One worker woken for each file, not every idle one for each file.
  for (std::size_t n = until - from; n > 0 && idle > 0; --n, --idle) {
    jobReady.notify_one();
  }
}

void tPipeline::freeSlots(std::unique_lock<std::mutex>&) {
  const std::size_t least =
      *std::min_element(partEntered.begin(), partEntered.end());
  bool any = false;
  for (; freed < next; ++freed) {
    tJob& job = slots[freed % slots.size()];
    if (job.entry != kNotEntered && job.entry >= least) break;
    for (tTermCounts& part : job.parts) {
      if (part.memoryBytes() > kKeptTableBytes) part.releaseMemory();
    }
    bytesInFlight -= job.bytes;
    job.bytes = 0;
    any = true;
  }
  if (any) bytesFreed.notify_all();
}

tJob& tPipeline::await(std::size_t i) {
  tJob& job = slots[i % slots.size()];
  std::unique_lock<std::mutex> hold(lock);
  next = i;
  freeSlots(hold);
  // The window is full of documents still being entered.
  while (i >= freed + slots.size()) {
    raise();
    wakeEnterers(hold);
    entered.wait(hold);
    freeSlots(hold);
  }
  hold.unlock();
  handOut();
  hold.lock();
  jobDone.wait(hold, [&job] { return job.done; });
  return job;
}

void tPipeline::finish(std::size_t i) {
  std::unique_lock<std::mutex> hold(lock);
  next = i + 1;
  freeSlots(hold);
  // The next to enter goes whatever its bytes.
  bytesFreed.notify_all();
  raise();
}

void tPipeline::raise() {
  if (entryRaised) std::rethrow_exception(entryRaised);
}

void tPipeline::enter(std::size_t i, UINT docID) {
  tJob& job = slots[i % slots.size()];
  if (parts == 1) {
    engine.enterPart(0, job.parts[0], docID);
    return;
  }
  if (!engine.partsAtOnce()) {
    drain();
    for (unsigned part = 0; part < parts; ++part) {
      engine.enterPart(part, job.parts[part], docID);
    }
    return;
  }
  bool wake;
  {
    std::lock_guard<std::mutex> hold(lock);
    job.enteredAs = docID;
    job.entry = entries;
    entrySlots[entries % entrySlots.size()] = i % slots.size();
    ++entries;
    // Idle entering threads are woken a few documents at a time: one
    // woken for every document costs this thread a system call for each.
    wake = idleEnterers > 0 && entries % kEntriesPerWake == 0;
  }
  if (wake) entryReady.notify_all();
}

// Under the lock, so that what they enter before this thread waits is seen
// by its next look, not missed.
void tPipeline::wakeEnterers(std::unique_lock<std::mutex>&) {
  if (idleEnterers > 0) entryReady.notify_all();
}

void tPipeline::drain() {
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    raise();
    if (*std::min_element(partEntered.begin(), partEntered.end()) == entries) {
      return;
    }
    wakeEnterers(hold);
    entered.wait(hold);
  }
}

void tPipeline::order() {
  if (parts == 1) return;
  {
    std::lock_guard<std::mutex> hold(lock);
    ordering = true;
  }
  entryReady.notify_all();
  std::unique_lock<std::mutex> hold(lock);
  while (partsOrdered < parts) {
    raise();
    entered.wait(hold);
  }
  raise();
  // Merged by the entering threads too, a range of terms each: on one
  // thread the merge of the kernel sources' parts took 0.4 s.
  hold.unlock();
  engine.beginMerge(parts);
  hold.lock();
  merging = true;
  hold.unlock();
  entryReady.notify_all();
  hold.lock();
  while (partsMerged < parts) {
    raise();
    entered.wait(hold);
  }
  raise();
  engine.endMerge();
}

void tPipeline::enterPart(unsigned part) {
  for (;;) {
    std::size_t slot;
    {
      std::unique_lock<std::mutex> hold(lock);
      ++idleEnterers;
      entryReady.wait(hold, [&] {
        return stopping || partEntered[part] < entries || ordering;
      });
      --idleEnterers;
      if (stopping) return;
      if (partEntered[part] == entries) {
        hold.unlock();
        try {
          engine.orderPart(part);
        } catch (...) {
          hold.lock();
          if (!entryRaised) entryRaised = std::current_exception();
          hold.unlock();
        }
        hold.lock();
        ++partsOrdered;
        hold.unlock();
        entered.notify_all();
        mergeRange(part);
        return;
      }
      slot = entrySlots[partEntered[part] % entrySlots.size()];
    }
    const tJob& job = slots[slot];
    try {
      engine.enterPart(part, job.parts[part], job.enteredAs);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!entryRaised) entryRaised = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      ++partEntered[part];
    }
    entered.notify_all();
  }
}

void tPipeline::mergeRange(unsigned part) {
  {
    std::unique_lock<std::mutex> hold(lock);
    entryReady.wait(hold, [this] { return stopping || merging; });
    if (stopping) return;
  }
  try {
    engine.mergeRange(part);
  } catch (...) {
    std::lock_guard<std::mutex> hold(lock);
    if (!entryRaised) entryRaised = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    ++partsMerged;
  }
  entered.notify_all();
}

void tPipeline::claimBytes(tJob& job, std::size_t i, unsigned long long size) {
  std::unique_lock<std::mutex> hold(lock);
  bytesFreed.wait(hold, [&] {
    return stopping || i == next || bytesInFlight + size <= windowBytes;
  });
  bytesInFlight += size;
  job.bytes = size;
}

void tPipeline::work(tReader& reader) {
  // Before the first file: over the kernel's documentation
  // a stem cache mapped page by page as it filled cost a sixth of the
  // run's processor time in flushes, each sent to every processor.
  reader.chain->prepareMemory();
  for (;;) {
    std::size_t i;
    {
      std::unique_lock<std::mutex> hold(lock);
      ++idleWorkers;
      jobReady.wait(hold, [this] {
        return stopping || taken < handed || taken == names.size();
      });
      --idleWorkers;
      if (stopping || taken == names.size()) break;
      i = taken++;
    }
    tJob& job = slots[i % slots.size()];
    run(reader, job, i, true);
    bool isNext;
    {
      std::lock_guard<std::mutex> hold(lock);
      job.done = true;
      isNext = i == next;
    }
    if (isNext) jobDone.notify_one();
  }
  // Every file is taken: what the chain keeps is freed here, while the
  // last ones are entered, not by the thread that stores after them.
  reader.chain->releaseMemory();
}

void tPipeline::redo(std::size_t i) {
  tJob& job = slots[i % slots.size()];
  job.stored = false;
  run(own, job, i, false);
}

// What indexFile does up to the engine, to the letter: the same checks in
// the same order, the same reads.
void tPipeline::run(tReader& reader, tJob& job, std::size_t i, bool claim) try {
  const std::string& name = *job.name;
  // An empty name is one no file has: it is not found, like any other.
  if (!name.empty() && !isStorableURI(name)) {
    job.outcome = tOutcome::kUnsupportedName;
    return;
  }
  InputFile& file = reader.file;
  switch (file.open(name)) {
    case InputFile::Status::kOpen:
      break;
    case InputFile::Status::kDirectory:
      job.outcome = tOutcome::kDirectory;
      return;
    case InputFile::Status::kNotRegular:
      job.outcome = tOutcome::kNotRegular;
      return;
    case InputFile::Status::kMissing:
    case InputFile::Status::kUnreadable:
      job.outcome = tOutcome::kNotFound;
      return;
  }
  const off_t size = file.status().st_size;
  if (claim) {
    claimBytes(job, i, size > 0 ? static_cast<unsigned long long>(size) : 0);
  }
  Tokenizer& chain = *reader.chain;
  if (reader.check->examine(file, chain.chainVersion(),
                            job.stored ? &job.storedFacts : nullptr,
                            job.verdict)) {
    file.close();
    job.count = job.verdict.count;
    job.outcome = tOutcome::kUnchanged;
    return;
  }
  for (tTermCounts& part : job.parts) part.clear();
  UINT count = 0;
  chain.setInput(&file.stream());
  std::string_view token;
  if (parts == 1) {
    tTermCounts& terms = job.parts[0];
    while (chain.nextTokenView(token)) {
      ++count;
      terms.count(token);
    }
  } else {
    while (chain.nextTokenView(token)) {
      ++count;
      const std::uint32_t hash = termHash(token);
      job.parts[tRunAdditions::partOf(hash, parts)].count(token, hash);
    }
  }
  const bool whole = !file.stream().bad();
  if (whole && job.verdict.factsKnown) reader.check->finish(job.verdict.facts);
  file.close();
  job.count = count;
  job.outcome = whole ? tOutcome::kIndexed : tOutcome::kReadError;
} catch (...) {
  reader.file.close();
  job.raised = std::current_exception();
  job.outcome = tOutcome::kRaised;
}

}  // namespace

tParallelFeeder::tParallelFeeder(unsigned workers) : workerCount(workers) {}

unsigned long long tParallelFeeder::windowBytesFor(unsigned workers) {
  return std::max(kLeastWindowBytes, workers * kWindowBytesPerWorker);
}

unsigned tParallelFeeder::partsFor(unsigned workers) {
  return std::clamp(workers / 2, 1u, kMostParts);
}

bool tParallelFeeder::feed(std::ostream& out, SearchEngine& engine,
                           const tRunChain& chain,
                           const std::vector<std::string>& names) {
  if (names.empty()) return false;
  engine.setRunTermParts(partsFor(workerCount));
  // The workers are done by the store, which works on as many threads, a
  // few at most.
  engine.setStoreThreads(std::min(workerCount, kMostStoreThreads));
  auto running = std::make_unique<tPipeline>(engine, chain, names, workerCount);
  tPipeline& pipeline = *running;
  bool anyIndexed = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    beginIndexing(out, name);
    tJob* job = &pipeline.await(i);
    if (job->outcome == tOutcome::kUnchanged &&
        !engine.isAsStored(job->docID)) {
      // A file named before this one indexed the document since it was
      // handed out: it is no longer as stored, and its text is needed
      // after all.
      pipeline.redo(i);
    }
    switch (job->outcome) {
      case tOutcome::kUnsupportedName:
        out << "Failed, unsupported file name<br>\n";
        break;
      case tOutcome::kDirectory:
        out << "Failed, is a directory<br>\n";
        break;
      case tOutcome::kNotRegular:
        out << "Failed, not a regular file<br>\n";
        break;
      case tOutcome::kNotFound:
        out << "Failed, file not found<br>\n";
        break;
      case tOutcome::kUnchanged:
        engine.keepUnchanged(job->docID, job->verdict);
        out << "Done [" << job->count << " token(s) indexed]<br>\n";
        anyIndexed = true;
        break;
      case tOutcome::kIndexed: {
        // Its postings in the run are removed as it is placed, which the
        // parts being entered must not see.
        if (engine.hasRunPostings(name)) pipeline.drain();
        const UINT docID = engine.beginIndex(
            name, job->verdict.factsKnown ? &job->verdict.facts : nullptr);
        pipeline.enter(i, docID);
        out << "Done [" << job->count << " token(s) indexed]<br>\n";
        anyIndexed = true;
        break;
      }
      case tOutcome::kReadError:
        out << "Failed, read error<br>\n";
        break;
      case tOutcome::kRaised:
        std::rethrow_exception(job->raised);
    }
    pipeline.finish(i);
  }
  pipeline.order();
  // The workers' tables, chains and stem caches go back to the system, not
  // to the arena, which would keep them through the store's peak: the
  // largest run of the kernel sources through xargs peaked at 339,928 KiB
  // without, 294,260 with.
  running.reset();
  ::malloc_trim(0);
  return anyIndexed;
}
