// A published engine over texts whose words are the terms, with every
// document's counts kept aside, so that a test can work out matches and
// scores from the counts alone and hold the engine to them.
#ifndef TESTS_ENGINE_TESTCOLLECTION_H_
#define TESTS_ENGINE_TESTCOLLECTION_H_

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/SearchEngine.h"
#include "Matchers/AnyMatcher.h"
#include "Rerankers/TFIDFReranker.h"
#include "Tokenizers/Tokenizer.h"

// Yields the whitespace-separated words of its input byte for byte: no
// folding, no filtering, bytes from 0x80 up kept.
class ListTokenizer : public Tokenizer {
 public:
  bool nextToken(std::string& token) override {
    return input != nullptr && static_cast<bool>(*input >> token);
  }
};

// A term's weight and a vector's norm, worked out from the counts.
struct tReferenceVector {
  std::map<std::string, double> weights;
  double norm = 0;
};

// An engine with an AnyMatcher of limit 100 and the TF-IDF reranker,
// published while it lives.
class TestCollection {
 public:
  TestCollection() { SearchEngine::publish(&engine); }
  ~TestCollection() { SearchEngine::publish(nullptr); }
  TestCollection(const TestCollection&) = delete;
  TestCollection& operator=(const TestCollection&) = delete;

  // Indexes text under uri, new or known; returns what index() returned.
  UINT add(const std::string& uri, const std::string& text) {
    std::istringstream in(text);
    const UINT indexed = engine.index(in, uri);
    const auto& uris = engine.documents();
    const auto at = std::find(uris.begin(), uris.end(), uri);
    counts.resize(uris.size());
    auto& own = counts[at - uris.begin()];
    own.clear();
    std::istringstream words(text);
    for (std::string word; words >> word;) ++own[word];
    return indexed;
  }
  // Adds a document named after its docID.
  UINT add(const std::string& text) {
    return add("doc" + std::to_string(engine.numDocs()), text);
  }

  UINT documentFrequency(const std::string& term) const {
    UINT df = 0;
    for (const auto& own : counts) df += own.count(term);
    return df;
  }

  // ln(N / df) * (1 + ln tf), in that order, with N / df in floating point.
  static double weight(double numDocs, UINT df, UINT tf) {
    return std::log(numDocs / df) * (1 + std::log(static_cast<double>(tf)));
  }

  // Every term of docID, its norm summed in ascending byte order.
  tReferenceVector documentVector(UINT docID) const {
    tReferenceVector vector;
    for (const auto& [term, tf] : counts[docID]) {
      const double w = weight(counts.size(), documentFrequency(term), tf);
      vector.weights[term] = w;
      vector.norm += w * w;
    }
    vector.norm = std::sqrt(vector.norm);
    return vector;
  }

  // Each distinct term with its number of entries in terms as tf; a term
  // that no document holds weighs 0.
  tReferenceVector queryVector(const tTermList& terms) const {
    std::map<std::string, UINT> tfs;
    for (const std::string& term : terms) ++tfs[term];
    tReferenceVector vector;
    for (const auto& [term, tf] : tfs) {
      const UINT df = documentFrequency(term);
      const double w = df > 0 ? weight(counts.size(), df, tf) : 0;
      vector.weights[term] = w;
      vector.norm += w * w;
    }
    vector.norm = std::sqrt(vector.norm);
    return vector;
  }

  // The dot product over the query's terms in their order, over the norms;
  // 0 where a norm is 0.
  static double cosine(const tReferenceVector& query,
                       const tReferenceVector& document) {
    if (query.norm == 0 || document.norm == 0) return 0;
    double sum = 0;
    for (const auto& [term, w] : query.weights) {
      const auto there = document.weights.find(term);
      if (there != document.weights.end()) sum += w * there->second;
    }
    return sum / (query.norm * document.norm);
  }

  ListTokenizer tokenizer;
  AnyMatcher matcher{100};
  TFIDFReranker reranker;
  SearchEngine engine{&tokenizer, &matcher, &reranker};
  std::vector<std::map<std::string, UINT>> counts;  // By docID.
};

// Random terms over a few letters and bytes from 0x80 up, so that many share
// prefixes and the byte order differs from a signed one.
inline std::vector<std::string> randomVocabulary(std::mt19937& random,
                                                 std::size_t size) {
  static constexpr char kBytes[] = {'a',    'b',    'z',   '\x7f',
                                    '\x80', '\xc3', '\xff'};
  std::uniform_int_distribution<std::size_t> length(1, 6);
  std::uniform_int_distribution<std::size_t> byte(0, sizeof kBytes - 1);
  std::vector<std::string> vocabulary;
  while (vocabulary.size() < size) {
    std::string term(length(random), ' ');
    for (char& c : term) c = kBytes[byte(random)];
    vocabulary.push_back(term);
  }
  std::sort(vocabulary.begin(), vocabulary.end());
  vocabulary.erase(std::unique(vocabulary.begin(), vocabulary.end()),
                   vocabulary.end());
  std::shuffle(vocabulary.begin(), vocabulary.end(), random);
  return vocabulary;
}

// A text of up to maxWords words, now and then none: half of them from the
// head of vocabulary, so that terms repeat within and across documents, the
// others from anywhere in it.
inline std::string randomText(std::mt19937& random,
                              const std::vector<std::string>& vocabulary,
                              std::size_t maxWords) {
  std::uniform_int_distribution<std::size_t> words(0, maxWords);
  std::geometric_distribution<std::size_t> head(0.05);
  std::uniform_int_distribution<std::size_t> anywhere(0, vocabulary.size() - 1);
  std::string text;
  for (std::size_t n = words(random); n > 0; --n) {
    const std::size_t rank = n % 2 ? head(random) : anywhere(random);
    text += vocabulary[rank % vocabulary.size()];
    text += ' ';
  }
  return text;
}

// Fills collection with numDocs random documents, one term of which is in
// every document, then indexes a third of them again with new texts.
inline void fillRandomly(TestCollection& collection, std::mt19937& random,
                         UINT numDocs,
                         const std::vector<std::string>& vocabulary) {
  for (UINT d = 0; d < numDocs; ++d) {
    collection.add("everywhere " + randomText(random, vocabulary, 60));
  }
  std::uniform_int_distribution<UINT> doc(0, numDocs - 1);
  for (UINT n = 0; n < numDocs / 3; ++n) {
    const UINT d = doc(random);
    collection.add("doc" + std::to_string(d),
                   "everywhere " + randomText(random, vocabulary, 60));
  }
}

#endif  // TESTS_ENGINE_TESTCOLLECTION_H_
