#include "ParallelFeeder.h"

#include <sys/stat.h>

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
  tTermCounts terms;
  std::exception_ptr raised;
  unsigned long long bytes = 0;  // Of the window, while in flight.
  bool done = false;
};

// A table this large is freed once entered, not kept for the next file:
// the window's tables then hold no more than its bytes, in the main.
constexpr std::size_t kKeptTableBytes = 1 << 20;

// The files in flight and the threads that work on them. Files are handed
// out in order, at most slots.size() ahead of the next to enter; a worker
// takes the oldest not taken, so that the next to enter is always taken
// before any after it.
class tPipeline {
 public:
  tPipeline(SearchEngine& engine, const tRunChain& chain,
            const std::vector<std::string>& names, unsigned workers);
  tPipeline(const tPipeline&) = delete;
  tPipeline& operator=(const tPipeline&) = delete;
  // Stops and joins the workers; files still in flight are dropped.
  ~tPipeline();

  // The job of names[i], done. REQUIRES: i is the next to enter.
  tJob& await(std::size_t i);
  // Frees names[i]'s place in the window. REQUIRES: await(i) returned.
  void release(std::size_t i);

 private:
  struct tWorker {
    std::unique_ptr<Tokenizer> chain;
    std::unique_ptr<tFileCheck> check;
    InputFile file;
    std::thread thread;
  };

  // Stops and joins the workers.
  void stop();
  // Hands out names up to the window's end.
  void handOut();
  void work(tWorker& worker);
  void run(tWorker& worker, tJob& job, std::size_t i);
  // Waits until size more bytes fit in the window, or i is the next to
  // enter (a file larger than the window goes alone).
  void claimBytes(tJob& job, std::size_t i, unsigned long long size);

  SearchEngine& engine;
  const std::vector<std::string>& names;
  std::vector<tJob> slots;  // names[i]'s at i % slots.size().
  std::vector<std::unique_ptr<tWorker>> workers;

  std::mutex lock;
  std::condition_variable jobReady;    // Handed out, or stopping.
  std::condition_variable jobDone;     // The next to enter is done.
  std::condition_variable bytesFreed;  // Or the next to enter moved on.
  std::size_t handed = 0;              // Names handed out.
  std::size_t taken = 0;               // Names a worker took.
  std::size_t next = 0;                // The next name to enter.
  std::size_t idleWorkers = 0;         // Waiting for a file.
  unsigned long long bytesInFlight = 0;
  bool stopping = false;
};

tPipeline::tPipeline(SearchEngine& searchEngine, const tRunChain& chain,
                     const std::vector<std::string>& files, unsigned count)
    : engine(searchEngine),
      names(files),
      slots(std::size_t{count} * tParallelFeeder::kFilesPerWorker) {
  // Made here, on one thread: the stop-word list and the window of trust
  // are read by this thread alone.
  for (unsigned w = 0; w < count; ++w) {
    auto worker = std::make_unique<tWorker>();
    worker->chain = chain.makeAnother();
    worker->check = engine.makeFileCheck();
    workers.push_back(std::move(worker));
  }
  try {
    for (const std::unique_ptr<tWorker>& worker : workers) {
      tWorker* const own = worker.get();
      own->thread = std::thread([this, own] { work(*own); });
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
  for (const std::unique_ptr<tWorker>& worker : workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void tPipeline::handOut() {
  std::size_t until = next + slots.size();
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

tJob& tPipeline::await(std::size_t i) {
  handOut();
  tJob& job = slots[i % slots.size()];
  std::unique_lock<std::mutex> hold(lock);
  jobDone.wait(hold, [&job] { return job.done; });
  return job;
}

void tPipeline::release(std::size_t i) {
  tJob& job = slots[i % slots.size()];
  // Emptied by the worker that fills it next, which has the time.
  if (job.terms.memoryBytes() > kKeptTableBytes) job.terms.releaseMemory();
  {
    std::lock_guard<std::mutex> hold(lock);
    bytesInFlight -= job.bytes;
    next = i + 1;
  }
  bytesFreed.notify_all();
}

void tPipeline::claimBytes(tJob& job, std::size_t i, unsigned long long size) {
  std::unique_lock<std::mutex> hold(lock);
  bytesFreed.wait(hold, [&] {
    return stopping || i == next ||
           bytesInFlight + size <= tParallelFeeder::kWindowBytes;
  });
  bytesInFlight += size;
  job.bytes = size;
}

void tPipeline::work(tWorker& worker) {
  for (;;) {
    std::size_t i;
    {
      std::unique_lock<std::mutex> hold(lock);
      ++idleWorkers;
      jobReady.wait(hold, [this] { return stopping || taken < handed; });
      --idleWorkers;
      if (stopping) return;
      i = taken++;
    }
    tJob& job = slots[i % slots.size()];
    run(worker, job, i);
    bool isNext;
    {
      std::lock_guard<std::mutex> hold(lock);
      job.done = true;
      isNext = i == next;
    }
    if (isNext) jobDone.notify_one();
  }
}

// What indexFile does up to the engine, to the letter: the same checks in
// the same order, the same reads.
void tPipeline::run(tWorker& worker, tJob& job, std::size_t i) try {
  const std::string& name = *job.name;
  // An empty name is one no file has: it is not found, like any other.
  if (!name.empty() && !isStorableURI(name)) {
    job.outcome = tOutcome::kUnsupportedName;
    return;
  }
  InputFile& file = worker.file;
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
  claimBytes(job, i, size > 0 ? static_cast<unsigned long long>(size) : 0);
  Tokenizer& chain = *worker.chain;
  if (worker.check->examine(file, chain.chainVersion(),
                            job.stored ? &job.storedFacts : nullptr,
                            job.verdict)) {
    file.close();
    job.count = job.verdict.count;
    job.outcome = tOutcome::kUnchanged;
    return;
  }
  job.terms.clear();
  UINT count = 0;
  chain.setInput(&file.stream());
  std::string_view token;
  while (chain.nextTokenView(token)) {
    ++count;
    job.terms.count(token);
  }
  const bool whole = !file.stream().bad();
  if (whole && job.verdict.factsKnown) worker.check->finish(job.verdict.facts);
  file.close();
  job.count = count;
  job.outcome = whole ? tOutcome::kIndexed : tOutcome::kReadError;
} catch (...) {
  worker.file.close();
  job.raised = std::current_exception();
  job.outcome = tOutcome::kRaised;
}

}  // namespace

tParallelFeeder::tParallelFeeder(unsigned workers) : workerCount(workers) {}

bool tParallelFeeder::feed(std::ostream& out, SearchEngine& engine,
                           const tRunChain& chain,
                           const std::vector<std::string>& names) {
  if (names.empty()) return false;
  tPipeline pipeline(engine, chain, names, workerCount);
  bool anyIndexed = false;
  InputFile file;  // For a file entered on this thread.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    beginIndexing(out, name);
    tJob& job = pipeline.await(i);
    switch (job.outcome) {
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
        if (engine.isAsStored(job.docID)) {
          engine.keepUnchanged(job.docID, job.verdict);
          out << "Done [" << job.count << " token(s) indexed]<br>\n";
          anyIndexed = true;
        } else {
          // A file named before this one indexed the document since it was
          // handed out: it is no longer as stored, and its text is needed
          // after all.
          anyIndexed = indexFile(out, engine, file, name) || anyIndexed;
        }
        break;
      case tOutcome::kIndexed:
        engine.index(job.terms, name,
                     job.verdict.factsKnown ? &job.verdict.facts : nullptr);
        out << "Done [" << job.count << " token(s) indexed]<br>\n";
        anyIndexed = true;
        break;
      case tOutcome::kReadError:
        out << "Failed, read error<br>\n";
        break;
      case tOutcome::kRaised:
        std::rethrow_exception(job.raised);
    }
    pipeline.release(i);
  }
  return anyIndexed;
}
