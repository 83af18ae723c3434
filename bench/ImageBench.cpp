// What a query-only run costs once it has an image: mapping it, matching
// and reranking, against collections ten times apart in size.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

#include "Engine/SearchEngine.h"
#include "Matchers/AllMatcher.h"
#include "Matchers/AnyMatcher.h"
#include "Rerankers/TFIDFReranker.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// A stored collection of docs documents of 300 Zipf-distributed words.
class tStoredCollection {
 public:
  explicit tStoredCollection(int docs) {
    char pattern[] = "/tmp/trawl-image-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    file = dir + "/collection.col";
    WordTokenizer tokenizer;
    AnyMatcher matcher(100);
    TFIDFReranker reranker;
    SearchEngine engine(&tokenizer, &matcher, &reranker);
    std::mt19937 random(7);
    std::vector<double> weights;
    for (int i = 1; i <= 100000; ++i) weights.push_back(1.0 / i);
    std::discrete_distribution<int> word(weights.begin(), weights.end());
    std::string text;
    // One random stream runs through all documents, so a collection of 20,000 begins with the very
    // texts of the one of 2,000.
    for (int d = 0; d < docs; ++d) {
      text.clear();
      for (int i = 0; i < 300; ++i) {
        text += "w" + std::to_string(word(random)) + " ";
      }
      std::istringstream in(text);
      engine.index(in, "docs/" + std::to_string(d) + ".txt");
    }
    engine.store(file);
  }
  ~tStoredCollection() { std::filesystem::remove_all(dir); }

  std::string dir;
  std::string file;
};

// Makes the collection of each size on first demand and keeps it until the program exits, when the
// map's destruction removes the directories. The twelve argument sets below thus share two
// collections.
const tStoredCollection& storedCollection(int docs) {
  static std::map<int, std::unique_ptr<tStoredCollection>> made;
  auto& collection = made[docs];
  if (!collection) collection = std::make_unique<tStoredCollection>(docs);
  return *collection;
}

// Args: documents, query terms, 1 for all terms.
void BM_QueryFromImage(benchmark::State& state) {
  const tStoredCollection& collection =
      storedCollection(static_cast<int>(state.range(0)));
  // Indexed by the number of terms, so that argument has to lie in 0 to 5; the empty entries only
  // fill the places of counts that are not registered.
  const char* const queries[] = {"", "w3", "w3 w40",
                                 "", "",   "w3 w40 w700 w9000 w20000"};
  const std::string query = queries[state.range(1)];
  WordTokenizer tokenizer;
  AnyMatcher any(100);
  AllMatcher all(100);
  TFIDFReranker reranker;
  // Pointers to the two matcher classes have no common type, so one arm is cast to the base for
  // the conditional to compile.
  Matcher* matcher = state.range(2) == 1 ? static_cast<Matcher*>(&all) : &any;
  std::vector<tMatchedDoc> results;
  tTermList terms;
  for (auto _ : state) {
    // A new engine each pass keeps the load inside the time, as in a run that answers one query;
    // the tokenizer, matcher and reranker are reused.
    SearchEngine engine(&tokenizer, matcher, &reranker);
    SearchEngine::publish(&engine);
    if (!engine.load(collection.file)) {
      state.SkipWithError("no image");
      break;
    }
    benchmark::DoNotOptimize(engine.query(query, results, terms));
    // Looking up the URIs of the results belongs to the cost of a query.
    for (const tMatchedDoc& result : results) {
      benchmark::DoNotOptimize(engine.documentURI(result.docID));
    }
  }
  // The engines published above were local to the loop.
  SearchEngine::publish(nullptr);
}
BENCHMARK(BM_QueryFromImage)
    ->ArgsProduct({{2000, 20000}, {1, 2, 5}, {0, 1}})
    ->ArgNames({"docs", "terms", "all"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
