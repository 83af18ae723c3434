// trawl-index: indexes the files named on the command line as Trawl does,
// the same output and collection, on several threads, and answers one query.
#include <malloc.h>

#include <memory>
#include <string>

#include "Common/UsableCpus.h"
#include "ParallelFeeder.h"
#include "Run.h"

namespace {

// More workers than this gain nothing on the machines the program is for.
constexpr unsigned kMostByDefault = 16;
// A thread per worker is made; beyond this a count is a mistake.
constexpr unsigned kMostWorkers = 1024;

// Trawl's command line with -j N, the number of threads that read and
// tokenize the documents.
class tTrawlIndex : public tFrontEnd {
 public:
  const char* options() const override { return "j:"; }
  const char* usageLines() const override {
    return "   -j workers                  : Read and tokenize on this many "
           "threads (default: the CPUs this process may use, at most 16)"
           "<br>\n";
  }
  bool takeOption(int option, const char* value, std::string& error) override {
    if (option != 'j') return false;
    // Digits only: no sign, no blank, nothing after.
    unsigned n = 0;
    const std::string text = value;
    bool valid = !text.empty();
    for (const char c : text) {
      if (c < '0' || c > '9' || n > kMostWorkers) {
        valid = false;
        break;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (!valid || n == 0 || n > kMostWorkers) {
      error = "Unsupported number of workers '" + text + "'";
      return false;
    }
    workers = n;
    return true;
  }
  // One worker is this thread: no other is made.
  tDocumentFeeder& feeder() override {
    const unsigned n = workerCount();
    if (n == 1) return sequential;
    parallel = std::make_unique<tParallelFeeder>(n);
    return *parallel;
  }

 private:
  unsigned workerCount() const {
    if (workers != 0) return workers;
    const unsigned cpus = usableCpus();
    return cpus < kMostByDefault ? cpus : kMostByDefault;
  }

  unsigned workers = 0;  // 0 until -j gives a number.
  tSequentialFeeder sequential;
  std::unique_ptr<tParallelFeeder> parallel;
};

}  // namespace

int main(int argc, char* argv[]) {
  // The threads allocate little, the workers' tables reused from file to
  // file, the store's lists growing now and then, but an arena of each
  // one's own keeps what it freed, and two interleave their lists: over the
  // kernel sources, a peak of 705 MB at 8 workers with an arena each, 664
  // to 689 MB at 15 with two, 663 to 665 MB with one; Trawl's is 674.
  ::mallopt(M_ARENA_MAX, 1);
  tTrawlIndex trawlIndex;
  return runProgram(argc, argv, trawlIndex);
}
