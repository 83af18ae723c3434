/*
 * Times the Paice stemmer two ways: alone on one word per iteration, and within a tokenizer that
 * reads a whole text per iteration. makeWords supplies both with 65,536 words from a fixed seed,
 * built before the timed loop starts. The stemmer alone runs on prose-like words and then on
 * content words only, while the tokenizer gets the prose joined by spaces. Iterations differ in
 * size between the two, so items per second is the figure to compare, not time per iteration.
 */
#include "Tokenizers/PaiceStemmer.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// English-like words: roots with common endings, drawn with a skew towards
// the first entries so that short frequent words dominate, as in prose.
const char* const kRoots[] = {
    "the",    "of",      "and",     "to",      "in",          "is",
    "was",    "that",    "for",     "it",      "with",        "as",
    "his",    "on",      "be",      "at",      "by",          "had",
    "not",    "are",     "but",     "from",    "or",          "have",
    "an",     "they",    "which",   "one",     "you",         "were",
    "her",    "all",     "she",     "there",   "would",       "their",
    "we",     "him",     "been",    "has",     "when",        "who",
    "will",   "more",    "no",      "if",      "out",         "so",
    "said",   "what",    "up",      "its",     "about",       "into",
    "than",   "them",    "can",     "only",    "other",       "new",
    "some",   "could",   "time",    "these",   "two",         "may",
    "then",   "do",      "first",   "any",     "run",         "connect",
    "happy",  "nation",  "form",    "act",     "play",        "read",
    "govern", "develop", "public",  "general", "system",      "report",
    "differ", "relate",  "organ",   "experi",  "product",     "person",
    "power",  "sense",   "member",  "possib",  "direct",      "educat",
    "market", "light",   "present", "observ",  "serv",        "decis",
    "provis", "conclus", "success", "proceed", "distinguish", "relief",
    "likeli", "identif", "abil",    "applic",  "multipl",     "care",
    "hope",   "use",     "mean",    "help",    "weak",        "strong",
    "kind",   "dark",    "friend",  "child",   "state",
};

// Repeated entries act as weights: an even draw over the 43 gives no ending 4 times in 43 and "s"
// twice.
const char* const kEndings[] = {
    "",     "",      "",     "",      "s",   "s",     "ed",    "ing",
    "er",   "ers",   "ly",   "ness",  "ion", "ions",  "ation", "ations",
    "able", "ably",  "ity",  "ities", "ful", "fully", "ment",  "ments",
    "ive",  "ively", "al",   "ally",  "ism", "ist",   "ists",  "ize",
    "ized", "ship",  "hood", "less",  "ous", "ously", "ency",  "ent",
    "ant",  "ies",   "ied",
};

// The index of "run" in kRoots; adding or removing a word before it means changing this number
// too.
constexpr int kFirstContentWord = 70;  // Those before it keep their form.
constexpr int kContentWords =
    static_cast<int>(std::size(kRoots)) - kFirstContentWord;

// With prose false, every word is a content word with an ending drawn
// evenly: the long rule chains, and the stemmer's worst realistic load.
std::vector<std::string> makeWords(int count, bool prose) {
  std::mt19937 random(1234);
  std::geometric_distribution<int> rootRank(0.02);
  std::uniform_int_distribution<int> ending(
      0, static_cast<int>(std::size(kEndings)) - 1);
  std::vector<std::string> words;
  words.reserve(count);
  for (int i = 0; i < count; ++i) {
    // The geometric draw has no upper bound, so the remainder folds it into the table: 130 becomes
    // 5, "is".
    int root = rootRank(random) % static_cast<int>(std::size(kRoots));
    // Maps any index onto the 55 content words: 60 gives 70 + 60 % 55 = 75, "act".
    if (!prose) root = kFirstContentWord + root % kContentWords;
    const bool inflected = root >= kFirstContentWord;
    words.push_back(std::string(kRoots[root]) +
                    (inflected ? kEndings[ending(random)] : ""));
  }
  return words;
}

void BM_PaiceStem(benchmark::State& state) {
  const std::vector<std::string> words =
      makeWords(1 << 16, state.range(0) != 0);
  // Must hold the longest root and ending with a terminator: "distinguish" and "ations" take 17 +
  // 1 bytes.
  char buffer[64];
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& word = words[next];
    if (++next == words.size()) next = 0;
    // The terminator is copied as well, since paiceStem is handed no length.
    std::memcpy(buffer, word.c_str(), word.size() + 1);
    benchmark::DoNotOptimize(paiceStem(buffer));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaiceStem)->ArgName("prose")->Arg(1)->Arg(0);

// The whole road of a token: word splitting, folding and stemming.
void BM_PaiceWordTokenizer(benchmark::State& state) {
  std::string text;
  for (const std::string& word : makeWords(1 << 16, true)) text += word + ' ';
  std::int64_t tokens = 0;
  for (auto _ : state) {
    // Declared before the tokenizer that is given its address, so it is destroyed after it.
    // Copying the text and building the tokenizer are part of the measured time.
    std::istringstream in(text);
    PaiceWordTokenizer tokenizer(new WordTokenizer);
    tokenizer.setInput(&in);
    std::string token;
    while (tokenizer.nextToken(token)) {
      benchmark::DoNotOptimize(token.data());
      ++tokens;
    }
  }
  // Already summed over all iterations, unlike the bytes below, which are multiplied by their
  // number.
  state.SetItemsProcessed(tokens);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PaiceWordTokenizer);

}  // namespace
