#include "Tokenizers/WordTokenizer.h"

#include <array>

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

enum : unsigned char { kSeparator = 0, kLetter = 1, kDigit = 2, kPunct = 4 };

constexpr std::array<unsigned char, 256> makeClasses() {
  std::array<unsigned char, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kDigit;
  for (unsigned char c : {'\'', '`', '_', '$', '%'}) classes[c] = kPunct;
  return classes;
}

constexpr std::array<unsigned char, 256> kClass = makeClasses();

inline unsigned char classOf(char c) {
  return kClass[static_cast<unsigned char>(c)];
}

}  // namespace

WordTokenizer::WordTokenizer() : block(new char[kBlockSize]) {}

WordTokenizer::~WordTokenizer() = default;

void WordTokenizer::setInput(std::istream* in) {
  Tokenizer::setInput(in);
  forgetReadAhead();
}

void WordTokenizer::setInput(const char* fileName) {
  Tokenizer::setInput(fileName);
  forgetReadAhead();
}

void WordTokenizer::forgetReadAhead() { next = filled = 0; }

bool WordTokenizer::refill() {
  next = filled = 0;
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
    input->setstate(std::ios::eofbit);
    return false;
  }
  filled = static_cast<std::size_t>(got);
  return true;
}

bool WordTokenizer::nextToken(std::string& token) {
  for (;;) {
    // Separators are dropped.
    for (;;) {
      while (next < filled && classOf(block[next]) == kSeparator) ++next;
      if (next < filled) break;
      if (!refill()) return false;
    }
    // Gather the run of word characters, across blocks if it must.
    run.clear();
    unsigned char seen = 0;
    for (;;) {
      const std::size_t start = next;
      while (next < filled) {
        const unsigned char kind = classOf(block[next]);
        if (kind == kSeparator) break;
        seen |= kind;
        ++next;
      }
      run.append(block.get() + start, next - start);
      if (next < filled) {
        ++next;  // The separator that ends the run belongs to no token.
        break;
      }
      if (!refill()) break;
    }
    if (!(seen & kLetter)) continue;  // Digits and punctuation alone.
    std::size_t first = 0;
    std::size_t last = run.size();
    while (classOf(run[first]) == kPunct) ++first;
    while (classOf(run[last - 1]) == kPunct) --last;
    token.assign(run, first, last - first);
    for (char& c : token) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return true;
  }
}
