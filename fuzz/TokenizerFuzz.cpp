// Arbitrary bytes through every tokenizer chain the program can build: each
// stemmer over the word tokenizer and over the stop-word tokenizer. Every
// token is non-empty and made of a-z, 0-9 and ' ` _ $ % only; the word
// tokenizer gives the same tokens however its input arrives; the stop-word
// tokenizer drops exactly the listed words; a stemmer gives one token for
// each of the tokenizer below, never longer than it (Lovins: by one byte at
// most, when a recoding lengthens a stem), and the same stem whether it was
// remembered from an earlier input or made afresh.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/PorterWordTokenizer.h"
#include "Tokenizers/StemmingTokenizer.h"
#include "Tokenizers/StopWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

constexpr const char* kStopWords[] = {
    "a",   "about", "an",    "and",   "are",  "as",   "at",   "be",
    "by",  "don't", "for",   "from",  "has",  "he",   "in",   "is",
    "it",  "it's",  "its",   "of",    "on",   "or",   "that", "the",
    "to",  "was",   "were",  "which", "will", "with", "x86",  "o'clock",
    "won", "$x",    "under", "we're", "i",    "me",   "z"};

void check(bool holds, const char* chain, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "TokenizerFuzz: %s: %s\n", chain, what);
  std::abort();
}

bool isLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isPunct(unsigned char c) {
  return c == '\'' || c == '`' || c == '_' || c == '$' || c == '%';
}
bool isWordChar(unsigned char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || isPunct(c);
}
bool isTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || isPunct(c);
}

// The words of text as the word tokenizer is meant to cut them: runs of word
// characters that hold a letter, trimmed of word punctuation, lower-cased.
std::vector<std::string> referenceWords(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !isWordChar(text[at])) ++at;
    std::size_t end = at;
    bool letter = false;
    while (end < text.size() && isWordChar(text[end])) {
      letter = letter || isLetter(text[end]);
      ++end;
    }
    if (letter) {
      std::size_t first = at;
      std::size_t last = end;
      while (isPunct(text[first])) ++first;
      while (isPunct(text[last - 1])) --last;
      std::string word = text.substr(first, last - first);
      for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      words.push_back(word);
    }
    at = end;
  }
  return words;
}

// Hands out its text a few bytes per read, so that runs of word characters
// straddle the tokenizer's reads.
class TrickleBuffer : public std::streambuf {
 public:
  TrickleBuffer(const std::string& text, std::size_t step)
      : data(text), piece(step) {}

 protected:
  int_type underflow() override {
    if (at >= data.size()) return traits_type::eof();
    const std::size_t n = std::min(piece, data.size() - at);
    char* from = data.data() + at;
    setg(from, from, from + n);
    at += n;
    return traits_type::to_int_type(*from);
  }
  // One piece at most per read, as a pipe would give.
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    if (gptr() == egptr() && underflow() == traits_type::eof()) return 0;
    const std::streamsize take = std::min<std::streamsize>(n, egptr() - gptr());
    std::memcpy(s, gptr(), static_cast<std::size_t>(take));
    gbump(static_cast<int>(take));
    return take;
  }

 private:
  std::string data;
  std::size_t piece;
  std::size_t at = 0;
};

std::vector<std::string> tokensOf(Tokenizer& tokenizer, std::istream& in) {
  tokenizer.setInput(&in);
  tTermList terms{"stale"};
  tokenizer.tokenize(terms);
  return terms;
}

std::vector<std::string> tokensOf(Tokenizer& tokenizer,
                                  const std::string& text) {
  std::istringstream in(text);
  return tokensOf(tokenizer, in);
}

struct tChain {
  const char* name;
  std::unique_ptr<StemmingTokenizer> top;
  bool stopWords;
  std::size_t growth;  // How much longer than its word a stem may be.
};

std::string stopWordFile;
std::set<std::string> stopWordSet;
std::vector<tChain> chains;

std::string writeStopWords() {
  char path[] = "/tmp/trawl-fuzz-stopwords-XXXXXX";
  const int fd = ::mkstemp(path);
  check(fd >= 0, "setup", "mkstemp failed");
  ::close(fd);
  std::ofstream out(path);
  for (const char* word : kStopWords) out << word << "\n";
  check(out.good(), "setup", "writing the stop words failed");
  return path;
}

std::unique_ptr<Tokenizer> bottom(bool stopWords) {
  if (stopWords) return std::make_unique<StopWordTokenizer>(stopWordFile);
  return std::make_unique<WordTokenizer>();
}

void setUp() {
  stopWordFile = writeStopWords();
  // The list is read as words, as documents are: "$x" stands for x.
  std::string list;
  for (const char* word : kStopWords) list += std::string(word) + "\n";
  for (const std::string& word : referenceWords(list)) {
    stopWordSet.insert(word);
  }
  for (const bool stopWords : {false, true}) {
    chains.push_back(
        {stopWords ? "Porter over stop words" : "Porter",
         std::make_unique<PorterWordTokenizer>(bottom(stopWords).release()),
         stopWords, 0});
    chains.push_back(
        {stopWords ? "Paice over stop words" : "Paice",
         std::make_unique<PaiceWordTokenizer>(bottom(stopWords).release()),
         stopWords, 0});
    chains.push_back(
        {stopWords ? "Lovins over stop words" : "Lovins",
         std::make_unique<LovinsWordTokenizer>(bottom(stopWords).release()),
         stopWords, 1});
  }
  // Read once, the list is no longer needed.
  ::unlink(stopWordFile.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static WordTokenizer words;
  const std::vector<std::string> expected = referenceWords(text);

  const std::vector<std::string> whole = tokensOf(words, text);
  check(whole == expected, "WordTokenizer", "not the words of the text");
  for (const std::string& word : whole) {
    check(!word.empty(), "WordTokenizer", "empty token");
    for (const char c : word) {
      check(isTokenChar(c), "WordTokenizer", "separator in a token");
    }
  }
  TrickleBuffer trickle(text, 1 + size % 7);
  std::istream trickled(&trickle);
  check(tokensOf(words, trickled) == whole, "WordTokenizer",
        "tokens depend on how the input arrives");

  std::vector<std::string> kept;
  for (const std::string& word : whole) {
    if (stopWordSet.count(word) == 0) kept.push_back(word);
  }

  for (tChain& chain : chains) {
    const std::vector<std::string>& below = chain.stopWords ? kept : whole;
    const std::vector<std::string> stems = tokensOf(*chain.top, text);
    check(stems.size() == below.size(), chain.name,
          "not one stem per token below");
    for (std::size_t i = 0; i < stems.size(); ++i) {
      check(!stems[i].empty(), chain.name, "empty stem");
      check(stems[i].size() <= below[i].size() + chain.growth, chain.name,
            "stem longer than allowed");
      std::string fresh = below[i];
      chain.top->stemWord(fresh);
      check(stems[i] == fresh, chain.name, "not the stemmer's own stem");
      for (const char c : stems[i]) {
        check(isTokenChar(c), chain.name, "separator in a stem");
      }
    }
  }
  return 0;
}
