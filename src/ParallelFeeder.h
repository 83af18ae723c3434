// Documents read and tokenized on several threads, entered in order.
#ifndef PARALLELFEEDER_H_
#define PARALLELFEEDER_H_

#include <ostream>
#include <string>
#include <vector>

#include "Engine/SearchEngine.h"
#include "Run.h"

// Worker threads open, check, read and tokenize the files, each through a
// chain of its own, and count each document's terms; the calling thread
// enters the documents in the order of their names, as tSequentialFeeder
// would, and writes every line as it would. With many workers the run's
// terms are kept in parts by their hash, each part's entered by a thread of
// its own, the documents in the same order. A window bounds the files in
// flight, by their number and by their bytes: a file larger than the window
// still goes, alone.
class tParallelFeeder : public tDocumentFeeder {
 public:
  // REQUIRES: workers >= 1.
  explicit tParallelFeeder(unsigned workers);

  bool feed(std::ostream& out, SearchEngine& engine, const tRunChain& chain,
            const std::vector<std::string>& names) override;

  // The window: files in flight for each worker, and the bytes of all. Of
  // small files, enough that a worker finds one while the last few are
  // being entered (a run over the kernel's documentation: 0.139 s at 4
  // files a worker, 0.130 s at 8). A tree's largest files often come
  // together (generated headers, a directory of them): a window of only a
  // few of them would leave all but one or two workers idle (over the
  // kernel sources at 15 workers, 16 MiB in all took 0.5 s more than 64).
  static constexpr unsigned kFilesPerWorker = 8;
  static constexpr unsigned long long kWindowBytesPerWorker = 4ull << 20;
  static constexpr unsigned long long kLeastWindowBytes = 16ull << 20;
  static unsigned long long windowBytesFor(unsigned workers);
  // The parts the run's terms are kept in, each entered by a thread of its
  // own, for so many workers: with one part this thread enters them.
  static unsigned partsFor(unsigned workers);
  static constexpr unsigned kMostParts = 4;
  // Threads a store works on.
  static constexpr unsigned kMostStoreThreads = 4;

 private:
  unsigned workerCount;
};

#endif  // PARALLELFEEDER_H_
