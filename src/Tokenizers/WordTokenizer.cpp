#include "Tokenizers/WordTokenizer.h"

#include <array>

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

enum : unsigned char {
  kSeparator = 0,
  kLower = 1,
  kUpper = 2,
  kDigit = 4,
  kPunct = 8,
  kLetter = kLower | kUpper
};

constexpr std::array<unsigned char, 256> makeClasses() {
  std::array<unsigned char, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kLower;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kUpper;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kDigit;
  for (unsigned char c : {'\'', '`', '_', '$', '%'}) classes[c] = kPunct;
  return classes;
}

constexpr std::array<unsigned char, 256> kClass = makeClasses();

inline unsigned char classOf(char c) {
  return kClass[static_cast<unsigned char>(c)];
}

// Scans the word characters from at on and returns the first separator, the
// classes seen on the way or'ed into seen. REQUIRES: a separator follows.
inline char* skipWord(char* at, unsigned char& seen) {
  unsigned char kinds = 0;
  for (unsigned char kind; (kind = classOf(*at)) != kSeparator; ++at) {
    kinds |= kind;
  }
  seen |= kinds;
  return at;
}

}  // namespace

// One byte beyond the block holds a separator, so that a scan through a word
// needs no bound check of its own.
WordTokenizer::WordTokenizer() : block(new char[kBlockSize + 1]) {
  forgetReadAhead();
}

WordTokenizer::~WordTokenizer() = default;

void WordTokenizer::setInput(std::istream* in) {
  Tokenizer::setInput(in);
  forgetReadAhead();
}

void WordTokenizer::setInput(const char* fileName) {
  Tokenizer::setInput(fileName);
  forgetReadAhead();
}

void WordTokenizer::forgetReadAhead() {
  next = filled = 0;
  block[0] = '\0';
}

bool WordTokenizer::refill() {
  forgetReadAhead();
  if (input == nullptr || !input->good() || input->rdbuf() == nullptr) {
    return false;
  }
  std::streamsize got = 0;
  try {
    got = input->rdbuf()->sgetn(block.get(), kBlockSize);
  } catch (...) {
    got = 0;
  }
  if (got <= 0) {
    block[0] = '\0';
    input->setstate(std::ios::eofbit);
    return false;
  }
  filled = static_cast<std::size_t>(got);
  block[filled] = '\0';
  return true;
}

bool WordTokenizer::nextToken(std::string& token) {
  std::string_view word;
  if (!WordTokenizer::nextTokenView(word)) return false;
  token.assign(word);
  return true;
}

// A word that ends inside the block is handed out where it lies, folded in
// place; only one that runs into the next block is gathered into run.
bool WordTokenizer::nextTokenView(std::string_view& token) {
  char* const data = block.get();
  for (;;) {
    // Separators are dropped. The scans work on locals: a char read may
    // alias the members, which would otherwise be stored at every byte.
    char* first = data + next;
    for (;;) {
      const char* const stop = data + filled;
      while (first < stop && classOf(*first) == kSeparator) ++first;
      if (first < stop) break;
      if (!refill()) return false;
      first = data;
    }
    unsigned char seen = 0;
    char* end = skipWord(first, seen);
    next = static_cast<std::size_t>(end - data);
    if (next < filled) {
      ++next;  // The separator that ends the word belongs to no token.
    } else {
      run.assign(first, end);
      while (refill()) {
        end = skipWord(data, seen);
        next = static_cast<std::size_t>(end - data);
        run.append(data, end);
        if (next < filled) {
          ++next;
          break;
        }
      }
      first = run.data();
      end = first + run.size();
    }
    if (!(seen & kLetter)) continue;  // Digits and punctuation alone.
    while (classOf(*first) == kPunct) ++first;
    while (classOf(end[-1]) == kPunct) --end;
    if (seen & kUpper) {
      for (char* c = first; c != end; ++c) {
        if (classOf(*c) == kUpper) *c = static_cast<char>(*c - 'A' + 'a');
      }
    }
    token = std::string_view(first, static_cast<std::size_t>(end - first));
    return true;
  }
}
