// Throughput of the tokenizer chains over generated text.
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/PorterWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// About 1 MB of prose-like text: Zipf-distributed words with punctuation.
const std::string& sampleText() {
  static const std::string text = [] {
    const char* const stems[] = {
        "connect",  "search", "index", "engine", "vector", "rank",
        "document", "term",   "query", "weight", "model",  "relat",
        "general",  "operat", "happi", "nation", "run",    "walk",
        "the",      "of",     "and",   "to",     "in",     "is"};
    const char* const endings[] = {"",     "s",  "ed",    "ing", "ion",
                                   "ness", "al", "ation", "ly",  "ive"};
    std::mt19937 random(42);
    std::vector<double> weights;
    for (std::size_t i = 1; i <= std::size(stems); ++i) {
      weights.push_back(1.0 / static_cast<double>(i));
    }
    std::discrete_distribution<std::size_t> stem(weights.begin(),
                                                 weights.end());
    std::uniform_int_distribution<std::size_t> ending(0,
                                                      std::size(endings) - 1);
    std::uniform_int_distribution<int> punctuation(0, 11);
    std::string out;
    while (out.size() < (1u << 20)) {
      out += stems[stem(random)];
      out += endings[ending(random)];
      const int p = punctuation(random);
      out += p == 0 ? ". " : p == 1 ? ", " : p == 2 ? "\n" : " ";
    }
    return out;
  }();
  return text;
}

template <class Stemmer>
void BM_Chain(benchmark::State& state) {
  std::unique_ptr<Tokenizer> chain = std::make_unique<WordTokenizer>();
  if constexpr (!std::is_same_v<Stemmer, WordTokenizer>) {
    chain = std::make_unique<Stemmer>(chain.release());
  }
  const std::string& text = sampleText();
  std::string token;
  std::size_t tokens = 0;
  for (auto _ : state) {
    std::istringstream in(text);
    chain->setInput(&in);
    while (chain->nextToken(token)) ++tokens;
    benchmark::DoNotOptimize(token.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(tokens));
}

BENCHMARK_TEMPLATE(BM_Chain, WordTokenizer);
BENCHMARK_TEMPLATE(BM_Chain, PorterWordTokenizer);
BENCHMARK_TEMPLATE(BM_Chain, LovinsWordTokenizer);
BENCHMARK_TEMPLATE(BM_Chain, PaiceWordTokenizer);

}  // namespace
