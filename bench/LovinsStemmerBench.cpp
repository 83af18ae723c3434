// Stems per second of the Lovins stemmer over a stream of English-like words,
// beside the same stemmer on a letter-tree ending index and the tokenizer
// chain.
#include "Tokenizers/LovinsStemmer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"

#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

// 65,536 words, enough to vary the endings while the stream is still gone through many times.
constexpr std::size_t kStreamWords = 1 << 16;

// Function words make up nearly half of running English text.
constexpr std::string_view kFunctionWords[] = {
    "the",   "of",      "and",     "to",      "a",       "in",    "is",
    "that",  "it",      "was",     "for",     "on",      "as",    "with",
    "by",    "he",      "be",      "at",      "this",    "from",  "or",
    "had",   "not",     "are",     "but",     "which",   "have",  "they",
    "you",   "were",    "her",     "his",     "an",      "one",   "all",
    "their", "there",   "been",    "has",     "when",    "who",   "will",
    "more",  "no",      "if",      "out",     "so",      "said",  "what",
    "up",    "its",     "about",   "than",    "into",    "them",  "can",
    "only",  "other",   "new",     "some",    "could",   "time",  "these",
    "two",   "may",     "then",    "do",      "first",   "any",   "my",
    "now",   "such",    "like",    "our",     "over",    "man",   "even",
    "most",  "made",    "after",   "also",    "did",     "many",  "before",
    "must",  "through", "back",    "years",   "where",   "much",  "your",
    "way",   "well",    "down",    "should",  "because", "each",  "just",
    "those", "people",  "how",     "too",     "little",  "state", "good",
    "very",  "make",    "world",   "still",   "own",     "see",   "men",
    "long",  "get",     "here",    "between", "both",    "life",  "being",
    "under", "never",   "day",     "same",    "another", "know",  "while",
    "last",  "might",   "us",      "great",   "old",     "year",  "off",
    "come",  "since",   "against", "go",      "came",    "right", "used"};

// Drawn through skewedIndex, so the earlier roots come more often.
constexpr std::string_view kRoots[] = {
    "nation",    "relate",    "connect",     "general",  "hope",      "run",
    "form",      "inform",    "act",         "press",    "govern",    "develop",
    "manage",    "produce",   "create",      "employ",   "use",       "measure",
    "organize",  "rational",  "condition",   "differ",   "depend",    "care",
    "help",      "power",     "light",       "sense",    "direct",    "collect",
    "construct", "represent", "consider",    "possible", "natural",   "person",
    "profess",   "educate",   "communicate", "operate",  "compute",   "system",
    "test",      "search",    "index",       "document", "query",     "match",
    "rank",      "store",     "read",        "write",    "file",      "word",
    "begin",     "move",      "change",      "grow",     "play",      "work",
    "talk",      "walk",      "open",        "close",    "serve",     "market",
    "value",     "price",     "trade",       "build",    "design",    "report",
    "study",     "teach",     "learn",       "history",  "music",     "art",
    "nature",    "science",   "cover",       "discover", "apply",     "supply",
    "deliver",   "observe",   "argue",       "agree",    "believe",   "child",
    "friend",    "region",    "modern",      "final",    "real",      "equal",
    "politic",   "economy",   "industry",    "commerce", "tradition", "quick",
    "slow",      "happy",     "kind",        "dark",     "strong",    "hard",
    "soft",      "clear",     "public",      "social",   "critic",    "region"};

// Earlier entries are drawn more often.
constexpr std::string_view kSuffixes[] = {
    "",      "s",      "ed",      "ing",  "",        "s",     "er",
    "ers",   "ly",     "ness",    "ment", "ments",   "al",    "ally",
    "ation", "ations", "ational", "ize",  "ization", "ity",   "ive",
    "ively", "able",   "ability", "ful",  "less",    "ist",   "ism",
    "ic",    "ical",   "ous",     "ence", "ance",    "ional", "izations"};

// Skewed towards small values, roughly as word frequencies are.
std::size_t skewedIndex(std::mt19937& random, std::size_t size) {
  // The product of two uniform draws leans towards 0: with size 10, draws of 3 and 4 give 12 / 10
  // = 1. Both factors are below size, so the result is too. size must not be 0.
  const std::size_t a = random() % size;
  const std::size_t b = random() % size;
  return a * b / size;
}

bool isVowel(char c) {
  return std::string_view("aeiouy").find(c) != std::string_view::npos;
}

// The engine output of std::mt19937 is fixed by the standard, so every run
// and every platform stems the same stream.
std::vector<std::string> makeWordStream() {
  std::mt19937 random(1990);
  std::vector<std::string> words;
  words.reserve(kStreamWords);
  while (words.size() < kStreamWords) {
    // Of 100 values, 0 to 44 give a function word, 45 a year with an s, such as 1987s, and the
    // other 54 a root with a suffix.
    const std::uint32_t kind = random() % 100;
    if (kind < 45) {
      words.emplace_back(
          kFunctionWords[skewedIndex(random, std::size(kFunctionWords))]);
      continue;
    }
    if (kind < 46) {
      words.push_back(std::to_string(1900 + random() % 120) + "s");
      continue;
    }
    std::string word(kRoots[skewedIndex(random, std::size(kRoots))]);
    const std::string_view suffix =
        kSuffixes[skewedIndex(random, std::size(kSuffixes))];
    // Joins root and suffix roughly as English spells them: hope and ing give hoping, hope and ful
    // stay hopeful, press and s give presses. The test for an empty suffix has to come first,
    // since front() needs a letter.
    if (!suffix.empty() && word.back() == 'e' && isVowel(suffix.front())) {
      word.pop_back();
    } else if (suffix == "s" && word.back() == 's') {
      word += 'e';
    }
    word.append(suffix);
    words.push_back(std::move(word));
  }
  return words;
}

// Built on first use and then shared, so that every benchmark here works on the same words and
// none but the first call pays for making them.
const std::vector<std::string>& wordStream() {
  static const std::vector<std::string> words = makeWordStream();
  return words;
}

// The index the stemmer is measured against: a binary tree of first
// letters, each holding, per ending length, the root of a binary tree of the
// endings of that first letter and length. A group's tree lies in one array
// and links its subtrees by signed 8-bit offsets, 0 meaning none.
class LetterTreeIndex {
 public:
  // Collects the distinct first letters in order, lays out one tree per letter and length, and
  // links the letters last, when their nodes are all in place.
  LetterTreeIndex() {
    std::vector<char> firsts;
    for (const LovinsEnding& ending : lovinsEndings()) {
      firsts.push_back(ending.text.front());
    }
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    for (char first : firsts) {
      LetterNode node;
      node.letter = first;
      // Lengths without an ending for this letter keep -1; so does place 0, which no ending uses.
      node.group.fill(-1);
      for (std::size_t length = 1; length <= kLongest; ++length) {
        std::vector<const LovinsEnding*> group;
        for (const LovinsEnding& ending : lovinsEndings()) {
          if (ending.text.front() == first && ending.text.size() == length) {
            group.push_back(&ending);
          }
        }
        // The first letter is the same throughout the group, so ordering by the rest matches
        // compareAfterFirst, on which the search in find relies.
        std::sort(group.begin(), group.end(),
                  [](const LovinsEnding* a, const LovinsEnding* b) {
                    return a->text.substr(1) < b->text.substr(1);
                  });
        node.group[length] = layOut(group, 0, group.size());
      }
      letters.push_back(node);
    }
    root = linkLetters(0, letters.size());
  }

  // Returns the ending equal to the length letters at text, or null. It goes down the tree of
  // first letters, then down the group of that letter and length. length must be from 1 to
  // kLongest, as it indexes group unchecked; stemWithLetterTree keeps to that.
  const LovinsEnding* find(const char* text, std::size_t length) const {
    int at = root;
    while (at >= 0 && letters[at].letter != text[0]) {
      at = text[0] < letters[at].letter ? letters[at].left : letters[at].right;
    }
    if (at < 0) return nullptr;
    int entry = letters[at].group[length];
    if (entry < 0) return nullptr;
    for (;;) {
      const int order = compareAfterFirst(text, entries[entry].ending->text);
      if (order == 0) return entries[entry].ending;
      // The offset counts from the entry itself. In pre-order a subtree lies behind its parent, so
      // a real offset is at least 1 and 0 is free to mean none.
      const int offset = order < 0 ? entries[entry].left : entries[entry].right;
      if (offset == 0) return nullptr;
      entry += offset;
    }
  }

 private:
  static constexpr std::size_t kLongest = 11;

  // Orders text against ending, of the same length, by the letters after the
  // first, without a library call per comparison.
  static int compareAfterFirst(const char* text, std::string_view ending) {
    for (std::size_t i = 1; i < ending.size(); ++i) {
      if (text[i] != ending[i]) return text[i] < ending[i] ? -1 : 1;
    }
    return 0;
  }

  // left and right are indexes into letters, -1 for none, unlike the relative offsets of Entry.
  struct LetterNode {
    char letter = 0;
    int left = -1;
    int right = -1;
    std::array<int, kLongest + 1> group{};  // Entry of the root, or -1.
  };

  // Points to an ending in the table lovinsEndings() gives and owns nothing, so that table has to
  // outlive the index.
  struct Entry {
    const LovinsEnding* ending;
    std::int8_t left;
    std::int8_t right;
  };

  // Lays sorted[lo..hi) out in pre-order and returns its root's entry.
  int layOut(const std::vector<const LovinsEnding*>& sorted, std::size_t lo,
             std::size_t hi) {
    // The middle ending becomes the root, which keeps the tree balanced. Three endings starting at
    // entry 0 put the middle one at 0, the lower at 1 and the higher at 2, so the root's offsets
    // are 1 and 2.
    if (lo == hi) return -1;
    const std::size_t mid = lo + (hi - lo) / 2;
    const int at = static_cast<int>(entries.size());
    // Pushed before the subtrees, to get the lowest place. They grow entries and may move it, so
    // the links are set afterwards through the index at and not through a reference.
    entries.push_back({sorted[mid], 0, 0});
    const int left = layOut(sorted, lo, mid);
    const int right = layOut(sorted, mid + 1, hi);
    // The left subtree starts right behind its root, at offset 1, so only the right one, which
    // lies behind the whole left subtree, can outgrow 8 bits.
    assert(right - at <= 127);
    if (left >= 0) entries[at].left = static_cast<std::int8_t>(left - at);
    if (right >= 0) entries[at].right = static_cast<std::int8_t>(right - at);
    return at;
  }

  // Halves the range as layOut does, but the nodes stay where they are in sorted order and only
  // receive links. Returns the index of the root of lo to hi, or -1 for an empty range.
  int linkLetters(std::size_t lo, std::size_t hi) {
    if (lo == hi) return -1;
    const std::size_t mid = lo + (hi - lo) / 2;
    letters[mid].left = linkLetters(lo, mid);
    letters[mid].right = linkLetters(mid + 1, hi);
    return static_cast<int>(mid);
  }

  std::vector<LetterNode> letters;
  std::vector<Entry> entries;
  int root = -1;
};

// Stems letters in place and returns the new length. Words of one or two letters stay as they are.
std::size_t stemWithLetterTree(const LetterTreeIndex& index, char* letters,
                               std::size_t length) {
  if (length <= 2) return length;
  // Leaves a stem of at least two letters and tries no ending longer than kLongest: 13 letters
  // start at 2 and 14 at 3, both with an ending of 11.
  const std::size_t first = length <= 13 ? 2 : length - 11;
  // As p rises the endings get shorter, so the first that is found and whose condition holds is
  // the longest usable one. An ending whose condition fails does not end the search.
  for (std::size_t p = first; p < length; ++p) {
    const LovinsEnding* ending = index.find(letters + p, length - p);
    if (ending != nullptr &&
        lovinsConditionHolds(ending->condition, letters, p)) {
      return lovinsRecode(letters, p);
    }
  }
  // A word that loses no ending is still recoded.
  return lovinsRecode(letters, length);
}

// Each word length-prefixed and zero-terminated, one after the other.
std::vector<unsigned char> prefixedWords(
    const std::vector<std::string>& words) {
  // The word run becomes 3, r, u, n, 0. The length has to fit a byte, which the stream's words do:
  // the longest root has 11 letters and the longest suffix 8.
  std::vector<unsigned char> all;
  for (const std::string& word : words) {
    all.push_back(static_cast<unsigned char>(word.size()));
    all.insert(all.end(), word.begin(), word.end());
    all.push_back(0);
  }
  return all;
}

void BM_LovinsStem(benchmark::State& state) {
  const std::vector<unsigned char> words = prefixedWords(wordStream());
  // Room for a length byte, 255 letters and the closing zero.
  std::array<unsigned char, 258> work;
  for (auto _ : state) {
    // A step passes the length byte, the letters and the zero, hence the length plus 2.
    for (std::size_t at = 0; at < words.size(); at += words[at] + 2) {
      // Stemming overwrites its input, so each word is copied afresh and words stays intact for
      // the next pass. The copy is part of the time, here and in the letter-tree benchmark alike.
      std::memcpy(work.data(), &words[at], words[at] + 2);
      lovinsStem(work.data());
      benchmark::DoNotOptimize(work);
    }
  }
  state.SetItemsProcessed(state.iterations() * wordStream().size());
}
BENCHMARK(BM_LovinsStem);

void BM_LovinsStemOnLetterTree(benchmark::State& state) {
  const LetterTreeIndex index;
  // Before any timing, both stemmers have to agree on every word of the stream, or the comparison
  // would measure different work.
  for (const std::string& word : wordStream()) {
    std::string byTrie = word + '\0';
    // The stem's length is the return value; cutting the string to it drops the leftover letters,
    // which would otherwise count in the comparison.
    byTrie.resize(lovinsStemLetters(byTrie.data(), word.size()));
    std::string byTree = word + '\0';
    byTree.resize(stemWithLetterTree(index, byTree.data(), word.size()));
    if (byTrie != byTree) {
      state.SkipWithError(("the indexes disagree on " + word).c_str());
      return;
    }
  }
  const std::vector<unsigned char> words = prefixedWords(wordStream());
  std::array<unsigned char, 258> work;
  for (auto _ : state) {
    for (std::size_t at = 0; at < words.size(); at += words[at] + 2) {
      std::memcpy(work.data(), &words[at], words[at] + 2);
      char* letters = reinterpret_cast<char*>(work.data() + 1);
      // The length byte is both input and output: it gives the word's length and then takes the
      // stem's. The letters start one byte behind it.
      work[0] = static_cast<unsigned char>(
          stemWithLetterTree(index, letters, work[0]));
      benchmark::DoNotOptimize(work);
    }
  }
  state.SetItemsProcessed(state.iterations() * wordStream().size());
}
BENCHMARK(BM_LovinsStemOnLetterTree);

std::string wordText() {
  std::string text;
  for (const std::string& word : wordStream()) text += word + ' ';
  return text;
}

// Taking the concrete type lets both benchmarks share this loop, whatever chain they measure.
template <class Chain>
void tokenizeText(benchmark::State& state, Chain& chain) {
  const std::string text = wordText();
  std::string token;
  for (auto _ : state) {
    // A pass reads its stream to the end, so each one needs a new stream, and the chain has to be
    // pointed at it before the first nextToken.
    std::istringstream in(text);
    chain.setInput(&in);
    while (chain.nextToken(token)) benchmark::DoNotOptimize(token);
  }
  // Counts the words put in and not the tokens that come out, so the rate has the same unit as
  // those of the stemmer benchmarks.
  state.SetItemsProcessed(state.iterations() * wordStream().size());
}

void BM_WordTokenizer(benchmark::State& state) {
  WordTokenizer chain;
  tokenizeText(state, chain);
}
BENCHMARK(BM_WordTokenizer);

void BM_LovinsWordTokenizer(benchmark::State& state) {
  // Runs over the same text as BM_WordTokenizer, so the difference between the two is what
  // stemming adds to tokenizing.
  LovinsWordTokenizer chain(new WordTokenizer);
  tokenizeText(state, chain);
}
BENCHMARK(BM_LovinsWordTokenizer);

}  // namespace
