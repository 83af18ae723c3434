// Indexing, loading, storing and querying a generated collection.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

#include "Engine/CollectionFile.h"
#include "Engine/SearchEngine.h"
#include "Engine/TermIndex.h"
#include "Matchers/AnyMatcher.h"
#include "Rerankers/TFIDFReranker.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// Documents of Zipf-distributed words over a vocabulary of 50,000.
std::vector<std::string> sampleDocuments(int count) {
  // The standard fixes the numbers mt19937 yields but not how discrete_distribution turns them
  // into draws, so the documents repeat from run to run with one standard library and may differ
  // under another.
  std::mt19937 random(7);
  std::vector<double> weights;
  // Index k gets the weight 1 / (k + 1), so w0 is the commonest word, w1 comes half as often and
  // w49999 one 50,000th as often.
  for (int i = 1; i <= 50000; ++i) weights.push_back(1.0 / i);
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  std::vector<std::string> docs(count);
  for (std::string& doc : docs) {
    for (int i = 0; i < 1000; ++i)
      doc += "w" + std::to_string(word(random)) + " ";
  }
  return docs;
}

// A filled engine together with the parts it points to. Members are built in the order of
// declaration and destroyed in reverse, so the tokenizer, matcher and reranker have to stand
// before engine, which takes their addresses.
struct tFixture {
  WordTokenizer tokenizer;
  AnyMatcher matcher{100};
  TFIDFReranker reranker;
  SearchEngine engine{&tokenizer, &matcher, &reranker};
  std::size_t bytes = 0;

  explicit tFixture(int docs) {
    SearchEngine::publish(&engine);
    int d = 0;
    // The temporary vector lives until the loop ends. bytes sums the texts alone, without the
    // URIs.
    for (const std::string& text : sampleDocuments(docs)) {
      std::istringstream in(text);
      engine.index(in, "docs/" + std::to_string(d++) + ".txt");
      bytes += text.size();
    }
  }
};

// Every pass fills a new engine, so that each indexes into an empty collection; a kept one would
// meet the same URIs again from the second pass on. Building and freeing the engine count in the
// time, generating the texts does not.
void BM_Index(benchmark::State& state) {
  const std::vector<std::string> docs = sampleDocuments(500);
  std::size_t bytes = 0;
  for (auto _ : state) {
    WordTokenizer tokenizer;
    AnyMatcher matcher(100);
    TFIDFReranker reranker;
    SearchEngine engine(&tokenizer, &matcher, &reranker);
    int d = 0;
    for (const std::string& text : docs) {
      std::istringstream in(text);
      engine.index(in, std::to_string(d++));
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Index)->Unit(benchmark::kMillisecond);

// The collection of tFixture(2000), about 10 MB of text, kept in a file.
class tStoredCollection {
 public:
  tStoredCollection() {
    // mkdtemp writes the directory's name over the X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/trawl-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    file = dir + "/collection.col";
    // Only the file outlives the constructor; the fixture and its index in memory are freed on
    // return.
    tFixture fixture(2000);
    fixture.engine.store(file);
    // A stream opened at its end has the file's size as its position.
    bytes = static_cast<std::size_t>(
        std::ifstream(file, std::ios::ate | std::ios::binary).tellg());
  }
  ~tStoredCollection() { std::filesystem::remove_all(dir); }

  std::string dir;
  std::string file;
  std::size_t bytes = 0;
};

// Parsing: readCollection on a file in the page cache.
void BM_Load(benchmark::State& state) {
  const tStoredCollection stored;
  // One descriptor serves all passes, so each has to rewind it before reading.
  const int fd = ::open(stored.file.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    // Held by pointer so that reset() can free them while the clock is stopped, not at the end of
    // the scope, when it runs again.
    auto docs = std::make_unique<std::vector<tDocURI>>();
    auto terms = std::make_unique<tTermIndex>();
    ::lseek(fd, 0, SEEK_SET);
    if (!readCollection(fd, *docs, *terms)) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(terms->size());
    state.PauseTiming();  // Freeing it is no part of parsing.
    docs.reset();
    terms.reset();
    state.ResumeTiming();
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(stored.bytes) *
                          static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// Formatting and write(), without the fsync that SearchEngine::store adds.
void BM_Write(benchmark::State& state) {
  const tStoredCollection stored;
  std::vector<tDocURI> docs;
  tTermIndex terms;
  int fd = ::open(stored.file.c_str(), O_RDONLY | O_CLOEXEC);
  readCollection(fd, docs, terms);
  ::close(fd);
  terms.inOrder();  // Sorted once, as by the first store of a run.
  const std::string out = stored.dir + "/written.col";
  fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  for (auto _ : state) {
    // ftruncate leaves the offset where the last write ended, so without the lseek the next pass
    // would write behind a hole of zeros.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 ||
        !writeCollection(fd, docs, terms)) {
      state.SkipWithError("not written");
    }
  }
  ::close(fd);
  ::unlink(out.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(stored.bytes) *
                          static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

// SearchEngine::store and load whole: the fsync, the rename and the lock.
void BM_StoreAndLoad(benchmark::State& state) {
  tFixture fixture(2000);
  char pattern[] = "/tmp/trawl-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string file = dir + "/collection.col";
  std::size_t bytes = 0;
  const bool load = state.range(0) == 1;
  // Stored once before the clock starts, so that the load variant finds a file.
  fixture.engine.store(file);
  for (auto _ : state) {
    if (load) {
      benchmark::DoNotOptimize(fixture.engine.load(file));
    } else {
      benchmark::DoNotOptimize(fixture.engine.store(file));
    }
    // Both variants count the size of the whole file, so their rates can be compared. Asking for
    // it is part of the time measured.
    bytes += static_cast<std::size_t>(
        std::ifstream(file, std::ios::ate | std::ios::binary).tellg());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreAndLoad)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"load"})
    ->Unit(benchmark::kMillisecond);

// A store after a run that indexed one small document again: it copies
// nearly every line of the stored file, through the buffer that checks them
// against the image's checksums, and formats the few that changed. Bytes
// are those of the file stored.
void BM_StoreChangingLittle(benchmark::State& state) {
  char pattern[] = "/tmp/trawl-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string file = dir + "/collection.col";
  {
    // The block frees the fixture before the timing starts, and only its file remains for the
    // passes below, each of which loads it into an engine of its own.
    tFixture fixture(static_cast<int>(state.range(0)));
    fixture.engine.store(file);
  }
  // Taken in turn under one URI, so that each pass indexes a text other than the one the pass
  // before it stored. With a single text the document would stop changing after the first pass.
  const std::string texts[] = {"w1 w20 w300 changed", "w2 w30 w400 again"};
  std::size_t bytes = 0, runs = 0;
  for (auto _ : state) {
    WordTokenizer tokenizer;
    AnyMatcher matcher{100};
    TFIDFReranker reranker;
    SearchEngine engine{&tokenizer, &matcher, &reranker};
    SearchEngine::publish(&engine);
    if (!engine.load(file)) {
      state.SkipWithError("no collection");
      // Leaving by break and not by return still clears the published engine and removes the
      // directory.
      break;
    }
    std::istringstream in(texts[runs++ % 2]);
    engine.index(in, "docs/small.txt");
    if (!engine.store(file)) {
      state.SkipWithError("store failed");
      break;
    }
    bytes += static_cast<std::size_t>(
        std::ifstream(file, std::ios::ate | std::ios::binary).tellg());
  }
  // The engine published last was local to the loop and is gone by now.
  SearchEngine::publish(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreChangingLittle)
    ->Arg(2000)
    ->Arg(10000)
    ->ArgNames({"docs"})
    ->Unit(benchmark::kMillisecond);

void BM_Query(benchmark::State& state) {
  tFixture fixture(2000);
  // The weights add up to about 11.4, so w3, of weight 1/4, is about one word in 46 and comes some
  // 22 times in a document of 1,000 words, while w20000 is expected only about 9 times in all
  // 2,000,000. The long query thus mixes a term found nearly everywhere with rare ones.
  const std::string query =
      state.range(0) == 1 ? "w3" : "w3 w40 w700 w9000 w20000";
  std::vector<tMatchedDoc> results;
  tTermList terms;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture.engine.query(query, results, terms));
  }
}
BENCHMARK(BM_Query)->Arg(1)->Arg(5)->ArgNames({"terms"})->Unit(
    benchmark::kMillisecond);

}  // namespace
