/*
 * Measures Porter stemming over one shared stream of 65,536 words, first as bare calls to
 * porterStem and then through a tokenizer that splits a text and stems its words. makeWordStream
 * draws the stream from weighted tables with a fixed seed, and wordStream keeps it for both
 * benchmarks. Each iteration goes through the entire stream, so the item and byte totals are
 * scaled up from one pass or counted along the way. The byte rates differ in what they cover:
 * letters alone in the first, letters and separating spaces in the second.
 */
#include "Tokenizers/PorterStemmer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

#include "Tokenizers/PorterWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// Short words that take no ending, as frequent as in running text.
constexpr const char* kFunctionWords[] = {
    "the",   "of",  "and",   "to",   "in",   "a",     "is",   "that",
    "for",   "it",  "as",    "was",  "with", "be",    "by",   "on",
    "not",   "he",  "this",  "are",  "or",   "his",   "from", "at",
    "which", "but", "have",  "an",   "had",  "they",  "you",  "were",
    "their", "one", "all",   "we",   "can",  "her",   "has",  "there",
    "been",  "if",  "more",  "when", "will", "would", "who",  "so",
    "no",    "she", "other", "its",  "may",  "these", "them", "than"};

// Stems of content words, roughly from common to rare.
constexpr const char* kStems[] = {
    "time",     "year",     "people",     "way",       "day",      "man",
    "thing",    "woman",    "life",       "child",     "world",    "school",
    "state",    "family",   "student",    "group",     "country",  "problem",
    "hand",     "part",     "place",      "case",      "week",     "company",
    "system",   "program",  "question",   "work",      "govern",   "number",
    "night",    "point",    "home",       "water",     "room",     "mother",
    "area",     "money",    "story",      "fact",      "month",    "lot",
    "right",    "study",    "book",       "eye",       "job",      "word",
    "business", "issue",    "side",       "kind",      "head",     "house",
    "service",  "friend",   "father",     "power",     "hour",     "game",
    "line",     "end",      "member",     "law",       "car",      "city",
    "commun",   "name",     "presid",     "team",      "minute",   "idea",
    "kid",      "body",     "inform",     "back",      "parent",   "face",
    "other",    "level",    "office",     "door",      "health",   "person",
    "art",      "war",      "history",    "party",     "result",   "change",
    "morning",  "reason",   "research",   "girl",      "guy",      "moment",
    "air",      "teacher",  "force",      "educat",    "foot",     "boy",
    "age",      "polic",    "process",    "music",     "market",   "sense",
    "nation",   "plan",     "college",    "interest",  "death",    "experi",
    "effect",   "use",      "class",      "control",   "care",     "field",
    "develop",  "role",     "effort",     "rate",      "heart",    "drug",
    "show",     "leader",   "light",      "voice",     "wife",     "police",
    "mind",     "price",    "report",     "decis",     "son",      "view",
    "relation", "town",     "road",       "arm",       "differ",   "value",
    "build",    "action",   "model",      "season",    "society",  "tax",
    "direct",   "position", "player",     "record",    "paper",    "space",
    "ground",   "form",     "event",      "offic",     "matter",   "center",
    "couple",   "site",     "project",    "activ",     "star",     "table",
    "need",     "court",    "american",   "oil",       "situat",   "cost",
    "industry", "figure",   "street",     "image",     "phone",    "data",
    "picture",  "practice", "piece",      "land",      "product",  "doctor",
    "wall",     "patient",  "worker",     "news",      "test",     "movie",
    "north",    "love",     "support",    "technolog", "step",     "baby",
    "computer", "type",     "attent",     "film",      "republic", "tree",
    "source",   "organ",    "hair",       "look",      "science",  "window",
    "evidence", "popul",    "answer",     "condit",    "connect",  "general",
    "happy",    "hope",     "help",       "play",      "move",     "live",
    "believe",  "bring",    "happen",     "write",     "provide",  "sit",
    "stand",    "lose",     "pay",        "meet",      "include",  "continu",
    "learn",    "lead",     "understand", "watch",     "follow",   "stop",
    "create",   "speak",    "read",       "allow",     "add",      "spend",
    "grow",     "open",     "walk",       "win",       "offer",    "remember",
    "consider", "appear",   "buy",        "wait",      "serve",    "die",
    "send",     "expect",   "stay",       "fall",      "cut",      "reach",
    "kill",     "remain",   "suggest",    "raise",     "pass",     "sell",
    "require",  "decide",   "return",     "explain",   "carry",    "agree",
    "receive",  "break",    "rational",   "operate",   "adjust",   "depend",
    "adopt",    "prefer",   "hop",        "run",       "nice",     "sensit",
    "formal",   "relate",   "digit",      "predict",   "equal",    "normal",
    "real",     "critic",   "electric",   "sensible",  "possible", "probable",
    "thought"};

// Endings with their weight in the stream: most words carry none.
struct Ending {
  const char* text;
  // Relative to the sum of the weights, 971 here, which need not be a round number: no ending has
  // 500 / 971, about 51%, and "s" 150 / 971, about 15%. An entry can be added without adjusting
  // the others.
  int weight;
};

constexpr Ending kEndings[] = {
    {"", 500},     {"s", 150},     {"ed", 60},    {"ing", 60},
    {"er", 30},    {"ers", 15},    {"ly", 25},    {"es", 15},
    {"ness", 8},   {"ment", 8},    {"ments", 4},  {"ation", 10},
    {"ations", 5}, {"ational", 3}, {"ity", 6},    {"ities", 3},
    {"ive", 5},    {"able", 5},    {"al", 8},     {"ally", 4},
    {"ize", 3},    {"ized", 3},    {"izing", 2},  {"ization", 2},
    {"ful", 4},    {"fulness", 1}, {"ous", 4},    {"ously", 2},
    {"ism", 2},    {"ist", 2},     {"ance", 3},   {"ence", 3},
    {"ency", 2},   {"ant", 2},     {"ent", 3},    {"ently", 1},
    {"ic", 3},     {"ical", 3},    {"ically", 1}, {"iveness", 1}};

// Half the stream is function words, the rest content words; both are drawn
// with Zipf-like frequencies (the k-th most common is 1/k as frequent as
// the first).
std::vector<std::string> makeWordStream(std::size_t count) {
  // Builds a distribution over the indices 0 to n - 1, so a draw can index its table directly. The
  // order of a table therefore sets how frequent its words are.
  auto zipf = [](std::size_t n) {
    std::vector<double> weights(n);
    // k starts at 0, hence the + 1: the weights run 1, 1/2, 1/3 and so on. Over the 56 function
    // words they add up to about 4.6, so "the" makes up some 22% of the function words and 11% of
    // the stream.
    for (std::size_t k = 0; k < n; ++k) weights[k] = 1.0 / double(k + 1);
    return std::discrete_distribution<std::size_t>(weights.begin(),
                                                   weights.end());
  };
  auto functionWord = zipf(std::size(kFunctionWords));
  auto stem = zipf(std::size(kStems));
  std::vector<int> endingWeights;
  // Pushed in table order, so that an index drawn from these weights also picks the matching text
  // in kEndings.
  for (const Ending& ending : kEndings) endingWeights.push_back(ending.weight);
  std::discrete_distribution<std::size_t> ending(endingWeights.begin(),
                                                 endingWeights.end());
  std::bernoulli_distribution isFunctionWord(0.5);
  // The constant seed repeats the same words from run to run, which keeps timings comparable. The
  // standard fixes the engine's numbers but not how distributions use them, so another standard
  // library may give another stream.
  std::mt19937 random(7);
  std::vector<std::string> words;
  words.reserve(count);
  // Each pass adds exactly one word, from one branch or the other, so the loop ends at count.
  while (words.size() < count) {
    if (isFunctionWord(random)) {
      words.emplace_back(kFunctionWords[functionWord(random)]);
    } else {
      // Plain joining without spelling rules: "hope" with "ing" gives "hopeing". Stem and ending
      // are drawn independently of each other.
      words.push_back(std::string(kStems[stem(random)]) +
                      kEndings[ending(random)].text);
    }
  }
  return words;
}

const std::vector<std::string>& wordStream() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The library may enter a benchmark function several times to settle its iteration count,
  // and this saves rebuilding the words each time.
  static const std::vector<std::string> words = makeWordStream(1 << 16);
  return words;
}

// Each word is copied into a reused buffer, as a tokenizer holds its token,
// then stemmed.
void BM_PorterStem(benchmark::State& state) {
  const std::vector<std::string>& words = wordStream();
  std::size_t bytes = 0;
  // Found before timing starts, so that one buffer fits every word and nothing is allocated inside
  // the loop.
  std::size_t longest = 0;
  for (const std::string& word : words) {
    bytes += word.size();
    longest = std::max(longest, word.size());
  }
  std::vector<char> buffer(longest);
  for (auto _ : state) {
    for (const std::string& word : words) {
      // Restores the word on each pass, so that a stem left by an earlier call is never stemmed
      // again. No terminator is copied; what lies past the word may be left over from a longer
      // one.
      std::memcpy(buffer.data(), word.data(), word.size());
      // The bounds are the first and last index, both inclusive: "nation" is passed as 0 and 5,
      // "a" as 0 and 0. Using the result keeps the compiler from dropping the call.
      benchmark::DoNotOptimize(
          porterStem(buffer.data(), 0, static_cast<int>(word.size()) - 1));
      // Makes the compiler treat the buffer as read here, so that writes to it are not optimised
      // away.
      benchmark::ClobberMemory();
    }
  }
  // One iteration stems the whole stream, so the item count is iterations times words.
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(words.size()));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PorterStem);

// The whole chain as indexing runs it: word tokenizer, then stemming.
void BM_PorterWordTokenizer(benchmark::State& state) {
  std::string text;
  for (const std::string& word : wordStream()) text += word + ' ';
  // Built once outside the loop, so its construction is not timed and anything it keeps between
  // inputs carries over from one iteration to the next.
  PorterWordTokenizer tokenizer(new WordTokenizer);
  std::string token;
  std::int64_t tokens = 0;
  for (auto _ : state) {
    // A stream is used up by one pass, so each iteration makes a new one; its copy of the text is
    // timed.
    std::istringstream in(text);
    // Needed in every iteration, because the stream set before was destroyed when the previous one
    // ended.
    tokenizer.setInput(&in);
    while (tokenizer.nextToken(token)) {
      benchmark::DoNotOptimize(token.data());
      ++tokens;
    }
  }
  // tokens has grown through all iterations and counts what the tokenizer handed out, so it is not
  // multiplied again.
  state.SetItemsProcessed(tokens);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PorterWordTokenizer);

}  // namespace
