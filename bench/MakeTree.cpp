// trawl-maketree: writes a tree of English-like text files for the
// benchmarks, the same bytes for the same arguments on every machine.
//
//   trawl-maketree --files N --words W --seed S OUTDIR
//
// OUTDIR/dNNN/fNNNNNN.txt, at most 1,000 files a directory; each file holds
// a lognormal number of words around W.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t kFilesPerDirectory = 1000;

// The stop words of examples/stopwords.txt, roughly in the order of their
// frequency in English prose.
constexpr std::string_view kStopWords[] = {
    "the",     "of",     "and",     "to",         "a",         "in",
    "is",      "it",     "that",    "was",        "he",        "for",
    "on",      "as",     "with",    "his",        "they",      "i",
    "at",      "be",     "are",     "this",       "from",      "have",
    "or",      "by",     "not",     "but",        "had",       "what",
    "all",     "were",   "when",    "we",         "there",     "can",
    "an",      "your",   "which",   "their",      "if",        "do",
    "will",    "each",   "about",   "how",        "up",        "out",
    "them",    "then",   "she",     "some",       "so",        "these",
    "would",   "other",  "into",    "has",        "her",       "him",
    "more",    "could",  "no",      "my",         "than",      "been",
    "who",     "its",    "now",     "did",        "down",      "only",
    "over",    "just",   "very",    "should",     "through",   "where",
    "after",   "most",   "me",      "our",        "any",       "same",
    "own",     "before", "because", "being",      "such",      "those",
    "does",    "here",   "between", "both",       "under",     "again",
    "few",     "while",  "off",     "why",        "against",   "during",
    "until",   "above",  "below",   "further",    "once",      "having",
    "doing",   "nor",    "too",     "am",         "whom",      "herself",
    "himself", "itself", "myself",  "themselves", "yourself",  "hers",
    "ours",    "theirs", "yours",   "ourselves",  "yourselves"};
constexpr std::size_t kStopWordCount = std::size(kStopWords);

// Where stop word j sits among the ranks: the first ten lead, the others
// thin out among the content words, so that the rarest ("yourselves") lands
// near rank 1,200.
constexpr std::uint64_t stopWordRank(std::size_t j) {
  return j < 10 ? j : 10 + (j - 10) * (12 + (j - 10)) / 12;
}

// Syllables of the made-up stems; the stem of a rank is its number written
// in syllables, so that the vocabulary never runs out.
constexpr std::string_view kOnsets[] = {
    "b",  "c",  "d",  "f",  "g",  "h",  "l",  "m",  "n",
    "p",  "r",  "s",  "t",  "v",  "w",  "br", "cr", "dr",
    "fl", "gr", "pl", "pr", "st", "tr", "sh", "ch", "th"};
constexpr std::string_view kVowels[] = {"a", "e",  "i",  "o",
                                        "u", "ea", "ou", "ai"};
constexpr std::string_view kCodas[] = {"",   "n",  "r",  "l", "s",  "t",  "nd",
                                       "nt", "st", "ct", "m", "rd", "ll", "ss"};
constexpr std::uint64_t kSyllables =
    std::size(kOnsets) * std::size(kVowels) * std::size(kCodas);
// Only the most frequent stems are short, as in English.
constexpr std::uint64_t kShortStems = 1000;

// English endings that stemmers strip, each listed as often as it should be
// drawn; a stem's forms are its bare form and two endings.
constexpr std::string_view kEndings[] = {
    "s",    "s",    "s",     "ed",     "ed",    "ing",     "ing",  "er",
    "ers",  "ion",  "ions",  "ly",     "ly",    "ness",    "ment", "ments",
    "al",   "ally", "ation", "ations", "ive",   "ity",     "able", "ful",
    "ism",  "ist",  "ize",   "ized",   "izing", "ization", "ous",  "ance",
    "ence", "ent",  "ant",   "ic",     "ical",  "es"};
constexpr std::uint64_t kFormsPerStem = 3;

// Word ranks follow Zipf's law with exponent 1 up to kBend and exponent 2
// beyond it, as large English corpora do: the vocabulary keeps growing with
// the text, about as the square root of its length.
constexpr double kBend = 16384;
const double kCoreMass = std::log(kBend);  // Of the density 1/x on [1, kBend).
const double kMass = kCoreMass + 1;        // Plus kBend/x^2 on [kBend, inf).
constexpr double kLargestRank = 1e12;

// xoshiro256**, seeded through splitmix64: fixed output on every platform,
// unlike the standard library's distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (std::uint64_t& word : state) word = splitMix(seed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotate(state[1] * 5, 7) * 9;
    const std::uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotate(state[3], 45);
    return result;
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Uniform in [0, n).
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool chance(double p) { return uniform() < p; }

  static std::uint64_t splitMix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }

 private:
  static std::uint64_t rotate(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
  }
  std::uint64_t state[4];
};

constexpr auto kInverses = [] {
  std::array<double, 14> inverses{};
  for (int k = 1; k < 14; ++k) inverses[k] = 1.0 / k;
  return inverses;
}();

// e^y from additions and multiplications only, which IEEE arithmetic rounds
// alike everywhere, where the library's exp may differ in the last bit and
// move a rank across a boundary.
double exponential(double y) {
  constexpr double kLn2 = 0.6931471805599453;
  const double twos = std::floor(y / kLn2);
  const double f = y - twos * kLn2;  // In [0, ln 2): 13 terms are plenty.
  double sum = 1;
  for (int k = 13; k >= 1; --k) sum = 1 + sum * f * kInverses[k];
  return std::ldexp(sum, static_cast<int>(twos));
}

// Normal with mean 0 and deviation 1, near enough: the sum of twelve
// uniforms (Irwin-Hall), again without the library's functions.
double normal(Random& random) {
  double sum = -6;
  for (int i = 0; i < 12; ++i) sum = sum + random.uniform();
  return sum;
}

std::uint64_t drawRank(Random& random) {
  const double u = random.uniform() * kMass;
  double x;
  if (u < kCoreMass) {
    x = exponential(u);
  } else {
    const double tail = u - kCoreMass;  // In [0, 1).
    x = tail >= 1 - kBend / kLargestRank ? kLargestRank : kBend / (1 - tail);
  }
  return static_cast<std::uint64_t>(x) - 1;
}

// Stems are numbered in syllables, one-syllable stems first; the number
// is scrambled within its length, by a factor prime to kSyllables, so that
// neighbouring stems differ in their first syllable and not only in the last.
void appendStem(std::string& out, std::uint64_t stem) {
  constexpr std::uint64_t kScramble = 10007;
  std::uint64_t count = 1;
  std::uint64_t span = kShortStems;
  std::uint64_t room = kSyllables;
  while (stem >= span) {
    stem -= span;
    room *= kSyllables;
    span = room;
    ++count;
  }
  stem = (stem * kScramble + 1234) % room;
  for (; count > 0; --count) {
    std::uint64_t syllable = stem % kSyllables;
    stem /= kSyllables;
    out.append(kOnsets[syllable % std::size(kOnsets)]);
    syllable /= std::size(kOnsets);
    out.append(kVowels[syllable % std::size(kVowels)]);
    syllable /= std::size(kVowels);
    out.append(kCodas[syllable]);
  }
}

// The word of a content rank: a stem's bare form or one of its endings,
// picked by hashing so that neighbouring stems end differently.
void appendContentWord(std::string& out, std::uint64_t content) {
  const std::uint64_t stem = content / kFormsPerStem;
  const std::uint64_t form = content % kFormsPerStem;
  appendStem(out, stem);
  if (form == 0) return;
  std::uint64_t x = content;
  out.append(kEndings[Random::splitMix(x) % std::size(kEndings)]);
}

// The words of the most frequent ranks, built once; the rest are built as
// drawn.
class Vocabulary {
 public:
  static constexpr std::uint64_t kCached = 1 << 16;

  Vocabulary() {
    std::size_t nextStop = 0;
    std::uint64_t content = 0;
    std::string word;
    for (std::uint64_t rank = 0; rank < kCached; ++rank) {
      word.clear();
      if (nextStop < kStopWordCount && stopWordRank(nextStop) == rank) {
        word = kStopWords[nextStop++];
      } else {
        appendContentWord(word, content++);
      }
      start.push_back(static_cast<std::uint32_t>(text.size()));
      stop.push_back(nextStop > 0 && stopWordRank(nextStop - 1) == rank);
      text += word;
    }
    start.push_back(static_cast<std::uint32_t>(text.size()));
    firstUncachedContent = content;
  }

  void append(std::string& out, std::uint64_t rank) const {
    if (rank < kCached) {
      out.append(text, start[rank], start[rank + 1] - start[rank]);
    } else {
      appendContentWord(out, firstUncachedContent + (rank - kCached));
    }
  }
  bool isStopWord(std::uint64_t rank) const {
    return rank < kCached && stop[rank];
  }

 private:
  std::string text;
  std::vector<std::uint32_t> start;
  std::vector<bool> stop;
  std::uint64_t firstUncachedContent = 0;
};

constexpr std::size_t kLineWidth = 72;

// One file's text: sentences of 3 to 30 words, capitalised, with commas,
// now and then a number, a possessive or a name; lines wrapped near 72
// columns and a blank line between paragraphs.
void writeText(std::string& out, Random& random, const Vocabulary& words,
               std::uint64_t count) {
  out.clear();
  std::size_t lineStart = 0;
  std::uint64_t sentenceLeft = 0;
  std::uint64_t sentencesLeft = 1 + random.below(8);
  for (std::uint64_t i = 0; i < count; ++i) {
    const bool first = sentenceLeft == 0;
    if (first) sentenceLeft = 3 + random.below(28);
    if (!out.empty() && out.back() != '\n') {
      if (out.size() - lineStart >= kLineWidth) {
        out += '\n';
        lineStart = out.size();
      } else {
        out += ' ';
      }
    }
    const std::size_t wordStart = out.size();
    if (random.chance(0.005)) {
      out += std::to_string(random.below(3000));
    } else {
      const std::uint64_t rank = drawRank(random);
      words.append(out, rank);
      // A few stems are names, capitalised wherever they stand.
      const bool name = rank > 200 && rank % 23 == 0;
      if ((first || name) && out[wordStart] >= 'a') out[wordStart] -= 32;
      if (!words.isStopWord(rank) && random.chance(0.01)) out += "'s";
    }
    if (--sentenceLeft == 0 || i + 1 == count) {
      const std::uint64_t mark = random.below(20);
      out += mark == 0 ? '?' : mark == 1 ? '!' : '.';
      sentenceLeft = 0;
      if (--sentencesLeft == 0) {
        out += "\n\n";
        lineStart = out.size();
        sentencesLeft = 1 + random.below(8);
      }
    } else if (random.chance(0.06)) {
      out += ',';
    }
  }
  if (out.empty() || out.back() != '\n') out += '\n';
}

bool writeFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const char* from = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, from, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ::close(fd);
      return false;
    }
    from += put;
    left -= static_cast<std::size_t>(put);
  }
  return ::close(fd) == 0;
}

bool makeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool parseNumber(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

int usage() {
  std::fputs("usage: trawl-maketree --files N --words W --seed S OUTDIR\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::uint64_t files = 0;
  std::uint64_t meanWords = 0;
  std::uint64_t seed = 0;
  bool haveFiles = false;
  bool haveWords = false;
  bool haveSeed = false;
  std::string outDir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 < argc && arg == "--files") {
      haveFiles = parseNumber(argv[++i], files);
    } else if (i + 1 < argc && arg == "--words") {
      haveWords = parseNumber(argv[++i], meanWords) && meanWords > 0;
    } else if (i + 1 < argc && arg == "--seed") {
      haveSeed = parseNumber(argv[++i], seed);
    } else if (outDir.empty() && !arg.empty() && arg[0] != '-') {
      outDir = arg;
    } else {
      return usage();
    }
  }
  if (!haveFiles || !haveWords || !haveSeed || outDir.empty()) return usage();
  if (!makeDirectory(outDir)) {
    std::perror(outDir.c_str());
    return 1;
  }

  const Vocabulary words;
  // A deviation of 0.6 of the logarithm spreads sizes over about a factor
  // of ten, as in a folder of notes and articles; the shift keeps the mean
  // at W.
  constexpr double kSpread = 0.6;
  std::string text;
  std::uint64_t bytes = 0;
  std::uint64_t wordCount = 0;
  char name[64];
  for (std::uint64_t f = 0; f < files; ++f) {
    // Each file draws from its own stream, so that a tree's first files are
    // those of every larger tree of the same seed and mean.
    std::uint64_t fileSeed = seed * 0x100000001b3 + f;
    Random random(Random::splitMix(fileSeed));
    const double scale =
        exponential(kSpread * normal(random) - kSpread * kSpread / 2);
    const std::uint64_t count =
        1 + static_cast<std::uint64_t>(static_cast<double>(meanWords) * scale);
    writeText(text, random, words, count);
    std::snprintf(name, sizeof name, "/d%03llu",
                  static_cast<unsigned long long>(f / kFilesPerDirectory));
    const std::string directory = outDir + name;
    if (f % kFilesPerDirectory == 0 && !makeDirectory(directory)) {
      std::perror(directory.c_str());
      return 1;
    }
    std::snprintf(name, sizeof name, "/f%06llu.txt",
                  static_cast<unsigned long long>(f));
    if (!writeFile(directory + name, text)) {
      std::perror((directory + name).c_str());
      return 1;
    }
    bytes += text.size();
    wordCount += count;
  }
  std::printf("%llu files, %llu bytes, %llu words\n",
              static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(wordCount));
  return 0;
}
