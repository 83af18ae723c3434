// Parsing and formatting a real collection file, named by the environment
// variable TRAWL_BENCH_COLLECTION (bench/run.sh sets it to the collections
// its indexing runs made).
#include "Engine/CollectionFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

namespace {

struct tLoaded {
  std::vector<tDocURI> docs;
  tTermIndex terms;
};

// The collection's path, or empty after telling state why there is none.
std::string collectionPath(benchmark::State& state) {
  const char* path = std::getenv("TRAWL_BENCH_COLLECTION");
  if (path == nullptr || *path == '\0') {
    state.SkipWithError("set TRAWL_BENCH_COLLECTION to a collection file");
    return {};
  }
  return path;
}

// Reads path into loaded; false, after telling state, when it cannot.
bool loadInto(benchmark::State& state, const std::string& path,
              tLoaded& loaded) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError(("cannot open " + path).c_str());
    return false;
  }
  const bool ok = readCollection(fd, loaded.docs, loaded.terms);
  ::close(fd);
  if (!ok) state.SkipWithError(("cannot parse " + path).c_str());
  return ok;
}

void BM_LoadFile(benchmark::State& state) {
  const std::string path = collectionPath(state);
  if (path.empty()) return;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    state.SkipWithError(("cannot stat " + path).c_str());
    return;
  }
  for (auto _ : state) {
    // Building and freeing the index is part of every load a run does.
    tLoaded loaded;
    if (!loadInto(state, path, loaded)) return;
    benchmark::DoNotOptimize(loaded.terms.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          info.st_size);
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

void BM_StoreFile(benchmark::State& state) {
  const std::string path = collectionPath(state);
  if (path.empty()) return;
  tLoaded loaded;
  if (!loadInto(state, path, loaded)) return;
  // Beside the collection, so that the writes go to the disk the runs use.
  const std::string target = path + ".bench";
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    state.SkipWithError(("cannot create " + target).c_str());
    return;
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 ||
        !writeCollection(fd, loaded.docs, loaded.terms)) {
      state.SkipWithError(("cannot write " + target).c_str());
      break;
    }
    bytes += ::lseek(fd, 0, SEEK_CUR);
  }
  ::close(fd);
  ::unlink(target.c_str());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_StoreFile)->Unit(benchmark::kMillisecond);

}  // namespace
