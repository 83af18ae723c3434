// Throughput of the tokenizer chains the program builds, and of each stemmer
// alone, over generated prose: Zipf-distributed words from a large
// vocabulary, stop words among the most frequent, capitalised sentence
// starts and punctuation. Tokens per second counts what the top of a chain
// hands out; bytes per second the text read.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"

#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/PorterWordTokenizer.h"
#include "Tokenizers/StopWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// The most frequent words of English, most frequent first; most are stop
// words, some ("one", "said", "new") are not.
constexpr const char* kFrequentWords[] = {
    "the",  "of",     "and",  "to",      "a",     "in",     "is",    "that",
    "it",   "was",    "for",  "on",      "as",    "with",   "he",    "be",
    "at",   "by",     "this", "from",    "or",    "had",    "not",   "are",
    "but",  "which",  "have", "they",    "you",   "were",   "her",   "his",
    "an",   "one",    "all",  "their",   "there", "been",   "has",   "when",
    "who",  "will",   "more", "no",      "if",    "out",    "so",    "said",
    "what", "up",     "its",  "about",   "than",  "into",   "them",  "can",
    "only", "other",  "new",  "some",    "could", "time",   "these", "two",
    "may",  "then",   "do",   "first",   "any",   "my",     "now",   "such",
    "like", "our",    "over", "even",    "most",  "after",  "also",  "did",
    "many", "before", "must", "through", "where", "should", "very",  "between"};

// Roots and endings whose products make the common content words.
constexpr const char* kRoots[] = {
    "connect",  "search",  "index",   "engine", "vector",   "rank",
    "document", "term",    "query",   "weight", "model",    "relat",
    "general",  "operat",  "happi",   "nation", "run",      "walk",
    "govern",   "develop", "public",  "system", "report",   "differ",
    "organ",    "experi",  "product", "person", "power",    "sense",
    "member",   "direct",  "educat",  "market", "light",    "present",
    "observ",   "serv",    "decis",   "provis", "success",  "proceed",
    "care",     "hope",    "use",     "mean",   "help",     "weak",
    "strong",   "kind",    "dark",    "friend", "child",    "state",
    "form",     "act",     "play",    "read",   "write",    "build",
    "consider", "adjust",  "depend",  "adopt",  "digit",    "predict",
    "equal",    "normal",  "real",    "critic", "electric", "rational",
    "sensit",   "formal",  "commun",  "inform", "polic",    "technolog",
    "situat",   "condit",  "attent",  "popul",  "continu",  "activ"};
constexpr const char* kEndings[] = {
    "",     "",     "",      "s",   "s",     "ed",    "ing",    "er",
    "ers",  "ly",   "ness",  "ion", "ions",  "ation", "ations", "al",
    "ally", "ity",  "ities", "ive", "ively", "ment",  "ments",  "able",
    "ize",  "ized", "izing", "ful", "ous",   "ism",   "ist",    "ence"};

// Syllables of the rarer words, which make the long tail of the vocabulary.
constexpr const char* kSyllables[] = {
    "ka", "ro",   "mi",  "te",  "sun",  "al", "ber", "tion", "ing", "ed",
    "ly", "ness", "con", "pre", "ment", "er", "ous", "ive",  "at",  "ic"};

constexpr std::size_t kVocabulary = 60000;
constexpr std::size_t kTextBytes = 4 << 20;

std::vector<std::string> makeVocabulary() {
  std::mt19937 random(42);
  std::vector<std::string> content;
  for (const char* root : kRoots) {
    for (const char* ending : kEndings)
      content.push_back(std::string(root) + ending);
  }
  std::sort(content.begin(), content.end());
  content.erase(std::unique(content.begin(), content.end()), content.end());
  std::uniform_int_distribution<std::size_t> syllable(
      0, std::size(kSyllables) - 1);
  std::uniform_int_distribution<int> syllables(1, 4);
  std::vector<std::string> rare;
  while (content.size() + rare.size() <
         kVocabulary - std::size(kFrequentWords)) {
    std::string word;
    for (int n = syllables(random); n > 0; --n)
      word += kSyllables[syllable(random)];
    rare.push_back(word);
  }
  std::shuffle(content.begin(), content.end(), random);
  std::vector<std::string> vocabulary(std::begin(kFrequentWords),
                                      std::end(kFrequentWords));
  vocabulary.insert(vocabulary.end(), content.begin(), content.end());
  vocabulary.insert(vocabulary.end(), rare.begin(), rare.end());
  return vocabulary;
}

// Sentences of 4 to 24 words, the k-th word of the vocabulary 1/k as
// frequent as the first, with commas here and there.
const std::string& prose() {
  static const std::string text = [] {
    const std::vector<std::string> vocabulary = makeVocabulary();
    std::vector<double> weights(vocabulary.size());
    for (std::size_t k = 0; k < weights.size(); ++k)
      weights[k] = 1.0 / double(k + 1);
    std::discrete_distribution<std::size_t> rank(weights.begin(),
                                                 weights.end());
    std::uniform_int_distribution<int> length(4, 24);
    std::uniform_int_distribution<int> comma(0, 9);
    std::mt19937 random(7);
    std::string out;
    bool sentenceStart = true;
    while (out.size() < kTextBytes) {
      for (int n = length(random); n > 0; --n) {
        std::string word = vocabulary[rank(random)];
        if (sentenceStart) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        sentenceStart = n == 1;
        out += word;
        out += n == 1 ? ". " : comma(random) == 0 ? ", " : " ";
      }
      if (comma(random) == 0) out += '\n';
    }
    return out;
  }();
  return text;
}

// Reads a string where it lies, as a file's reads would hand it over, so
// that no copy of the text is timed.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(const std::string& text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

std::string stopWordFile() { return TRAWL_STOP_WORDS; }

std::unique_ptr<Tokenizer> bottom(bool stopWords) {
  if (stopWords) return std::make_unique<StopWordTokenizer>(stopWordFile());
  return std::make_unique<WordTokenizer>();
}

// The words of the prose before any is dropped.
std::int64_t proseWords() {
  static const std::int64_t count = [] {
    WordTokenizer words;
    TextBuffer buffer(prose());
    std::istream in(&buffer);
    words.setInput(&in);
    std::int64_t n = 0;
    for (std::string word; words.nextToken(word);) ++n;
    return n;
  }();
  return count;
}

// Draws every token of the prose through chain, as indexing does: each
// viewed where the chain holds it. "words" counts the words read, stop
// words too.
void drawTokens(benchmark::State& state, Tokenizer& chain) {
  const std::string& text = prose();
  const std::int64_t words = proseWords();
  std::string_view token;
  std::int64_t tokens = 0;
  for (auto _ : state) {
    TextBuffer buffer(text);
    std::istream in(&buffer);
    chain.setInput(&in);
    while (chain.nextTokenView(token)) ++tokens;
    benchmark::DoNotOptimize(token.data());
  }
  state.SetItemsProcessed(tokens);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
  state.counters["words"] =
      benchmark::Counter(static_cast<double>(state.iterations() * words),
                         benchmark::Counter::kIsRate);
}

void BM_Words(benchmark::State& state) {
  WordTokenizer chain;
  drawTokens(state, chain);
}
BENCHMARK(BM_Words);

void BM_StopWords(benchmark::State& state) {
  StopWordTokenizer chain(stopWordFile());
  drawTokens(state, chain);
}
BENCHMARK(BM_StopWords);

// The chain of a run with stemmer Stemmer, with stop words dropped (the
// default) or kept (-n).
template <class Stemmer>
void BM_Chain(benchmark::State& state) {
  Stemmer chain(bottom(state.range(0) != 0).release());
  drawTokens(state, chain);
}
BENCHMARK_TEMPLATE(BM_Chain, PorterWordTokenizer)
    ->ArgName("stopwords")
    ->Arg(1)
    ->Arg(0);
BENCHMARK_TEMPLATE(BM_Chain, LovinsWordTokenizer)
    ->ArgName("stopwords")
    ->Arg(1)
    ->Arg(0);
BENCHMARK_TEMPLATE(BM_Chain, PaiceWordTokenizer)
    ->ArgName("stopwords")
    ->Arg(1)
    ->Arg(0);

// The stemmer alone, none of its stems remembered, on every word of the
// prose that survives the stop words, each copied into a reused string as
// the chain does.
template <class Stemmer>
void BM_Stem(benchmark::State& state) {
  std::vector<std::string> words;
  {
    StopWordTokenizer chain(stopWordFile());
    TextBuffer buffer(prose());
    std::istream in(&buffer);
    chain.setInput(&in);
    chain.tokenize(words);
  }
  const Stemmer stemmer(new WordTokenizer);
  std::string stem;
  for (auto _ : state) {
    for (const std::string& word : words) {
      stem.assign(word);
      stemmer.stemWord(stem);
      benchmark::DoNotOptimize(stem.data());
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(words.size()));
}
BENCHMARK_TEMPLATE(BM_Stem, PorterWordTokenizer);
BENCHMARK_TEMPLATE(BM_Stem, LovinsWordTokenizer);
BENCHMARK_TEMPLATE(BM_Stem, PaiceWordTokenizer);

}  // namespace
