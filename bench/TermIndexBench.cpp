// Throughput of the term index alone, as an indexing run uses it: each
// document's terms counted, then its postings added with addDocument, the
// entries it first appeared in logged as the engine logs them. Terms are
// counted by their text, as a chain that keeps no marks hands them out, or
// 64 at a time by the references that the words' marks hold, as the
// stemming chain hands them out. The terms are those a stemming chain hands
// out for 3,000 files of prose: Zipf-distributed over a vocabulary of 50,000
// words of 2 to 12 letters, 600 to a document (the synthetic 3,000-file tree of
// bench/run.sh gives about as many once its stop words are gone), each
// document's terms side by side in memory, as the chain hands them out of its
// buffer. Terms per second counts every term counted.
#include "Engine/TermIndex.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"

namespace {

constexpr int kVocabulary = 50000;
constexpr int kDocuments = 3000;
constexpr int kTermsPerDocument = 600;

struct tCorpus {
  std::vector<std::string> vocabulary;
  // Each document's terms, viewing its text.
  std::vector<std::string> texts;
  std::vector<std::vector<std::string_view>> documents;
  std::vector<std::vector<int>> words;  // Each term's rank in vocabulary.
  std::size_t terms = 0;
};

const tCorpus& corpus() {
  static const tCorpus made = [] {
    tCorpus c;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> letter('a', 'z');
    // Frequent words are short, as in prose: the length grows with the rank.
    for (int rank = 0; rank < kVocabulary; ++rank) {
      const int length = 2 + rank % 5 + (rank >= 100) * 3 + (rank >= 5000) * 2;
      std::string word;
      for (int i = 0; i < length; ++i)
        word += static_cast<char>(letter(random));
      c.vocabulary.push_back(word);
    }
    std::vector<double> weights;
    for (int rank = 1; rank <= kVocabulary; ++rank)
      weights.push_back(1.0 / rank);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    c.texts.resize(kDocuments);
    c.documents.resize(kDocuments);
    c.words.resize(kDocuments);
    for (int d = 0; d < kDocuments; ++d) {
      std::vector<int> picked;
      for (int i = 0; i < kTermsPerDocument; ++i) {
        picked.push_back(pick(random));
        c.words[d].push_back(picked.back());
        c.texts[d] += c.vocabulary[picked.back()];
      }
      std::string_view text = c.texts[d];
      for (const int word : picked) {
        c.documents[d].push_back(text.substr(0, c.vocabulary[word].size()));
        text.remove_prefix(c.vocabulary[word].size());
      }
      c.terms += c.documents[d].size();
    }
    return c;
  }();
  return made;
}

void BM_TermIndexAddDocuments(benchmark::State& state) {
  const tCorpus& c = corpus();
  for (auto _ : state) {
    tTermIndex index;
    std::vector<tTermIndex::tRef> firstSeen;
    UINT docID = 0;
    for (const auto& document : c.documents) {
      for (const std::string_view term : document) index.countInDocument(term);
      index.addDocument(docID++, &firstSeen);
    }
    benchmark::DoNotOptimize(index.size());
    benchmark::DoNotOptimize(firstSeen.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(c.terms));
}
BENCHMARK(BM_TermIndexAddDocuments)->Unit(benchmark::kMillisecond);

void BM_TermIndexAddMarkedDocuments(benchmark::State& state) {
  const tCorpus& c = corpus();
  for (auto _ : state) {
    tTermIndex index;
    std::vector<tTermIndex::tRef> marks(kVocabulary, 0);
    std::vector<tTermIndex::tRef> firstSeen;
    UINT docID = 0;
    tTermIndex::tRef refs[64];
    for (std::size_t d = 0; d < c.documents.size(); ++d) {
      const std::vector<std::string_view>& terms = c.documents[d];
      const std::vector<int>& words = c.words[d];
      for (std::size_t from = 0; from < terms.size(); from += 64) {
        const std::size_t n = std::min<std::size_t>(64, terms.size() - from);
        for (std::size_t i = 0; i < n; ++i) refs[i] = marks[words[from + i]];
        for (std::uint64_t entered = index.countTerms(&terms[from], refs, n);
             entered != 0; entered &= entered - 1) {
          const auto i = static_cast<std::size_t>(__builtin_ctzll(entered));
          marks[words[from + i]] = refs[i];
        }
      }
      index.addDocument(docID++, &firstSeen);
    }
    benchmark::DoNotOptimize(index.size());
    benchmark::DoNotOptimize(firstSeen.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(c.terms));
}
BENCHMARK(BM_TermIndexAddMarkedDocuments)->Unit(benchmark::kMillisecond);

// The terms in byte order, as a store first asks for them: the index's whole
// vocabulary of made-up words and numbers, entered in the order documents
// bring them. Items are terms ordered.
void BM_TermIndexOrder(benchmark::State& state) {
  const tCorpus& c = corpus();
  std::vector<std::string> terms = c.vocabulary;
  for (int i = 0; i < 40000; ++i) terms.push_back(std::to_string(i * 7919));
  std::shuffle(terms.begin(), terms.end(), std::mt19937(3));
  for (auto _ : state) {
    state.PauseTiming();
    tTermIndex index;
    for (const std::string& term : terms) index.enter(term);
    state.ResumeTiming();
    benchmark::DoNotOptimize(index.inOrder().data());
    state.PauseTiming();
    index.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(terms.size()));
}
BENCHMARK(BM_TermIndexOrder)->Unit(benchmark::kMillisecond);

}  // namespace
