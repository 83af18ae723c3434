#include "Tokenizers/WordTokenizer.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kGroup = 64;  // The bytes of one word of wordBits.
static_assert(kBlockSize % kGroup == 0, "groups fill the block exactly");

enum : unsigned char {
  kSeparator = 0,
  kLower = 1,
  kUpper = 2,
  kDigit = 4,
  kPunct = 8,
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

#if defined(__SSE2__)

// Sixteen bytes a step instead of one: BM_Words 94 M to 130 M words/s.

// Byte-wise lo <= v <= hi. The comparisons are signed, which is right for
// the ASCII bounds used here: bytes from 0x80 up count as negative and so
// fall outside every range.
inline __m128i inRange(__m128i v, char lo, char hi) {
  return _mm_and_si128(
      _mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
}

inline __m128i equals(__m128i v, char c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

// Folds A-Z to a-z in the kGroup bytes at group and returns which of them
// are word characters, bit i for byte i.
inline std::uint64_t foldGroup(char* group) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kGroup; i += 16) {
    __m128i* const at = reinterpret_cast<__m128i*>(group + i);
    __m128i v = _mm_loadu_si128(at);
    const __m128i upper = inRange(v, 'A', 'Z');
    v = _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
    _mm_storeu_si128(at, v);
    const __m128i punct =
        _mm_or_si128(_mm_or_si128(equals(v, '\''), equals(v, '`')),
                     _mm_or_si128(equals(v, '_'), inRange(v, '$', '%')));
    const __m128i word = _mm_or_si128(
        _mm_or_si128(inRange(v, 'a', 'z'), inRange(v, '0', '9')), punct);
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(word))}
            << i;
  }
  return bits;
}

#else

inline std::uint64_t foldGroup(char* group) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kGroup; ++i) {
    const unsigned char kind = classOf(group[i]);
    if (kind == kUpper) group[i] = static_cast<char>(group[i] - 'A' + 'a');
    bits |= std::uint64_t{kind != kSeparator} << i;
  }
  return bits;
}

#endif

}  // namespace

// Each read is folded and classified as a whole, many bytes at a time, so
// that finding a word's ends takes a bit scan instead of a branch per byte.
// The block is whole groups, and wordBits has one word beyond it that stays
// clear, so that every word has an end within them; kReadableFromWord more
// bytes follow the block for readWords' promise. Zeroed: the groups read
// past what a short read filled hold bytes of earlier reads or zeros.
WordTokenizer::WordTokenizer()
    : block(new char[kBlockSize + kReadableFromWord]()),
      wordBits(new std::uint64_t[kBlockSize / kGroup + 1]()) {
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
  wordBits[0] = 0;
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
    input->setstate(std::ios::eofbit);
    return false;
  }
  filled = static_cast<std::size_t>(got);
  const std::size_t groups = (filled + kGroup - 1) / kGroup;
  for (std::size_t g = 0; g < groups; ++g) {
    wordBits[g] = foldGroup(block.get() + g * kGroup);
  }
  // What lies beyond the read, if anything, is no word.
  if (filled % kGroup != 0) {
    wordBits[groups - 1] &= (std::uint64_t{1} << filled % kGroup) - 1;
  }
  wordBits[groups] = 0;
  return true;
}

inline std::size_t WordTokenizer::findWordStart(std::size_t at) const {
  std::size_t g = at / kGroup;
  std::uint64_t bits = wordBits[g] & (~std::uint64_t{0} << at % kGroup);
  while (bits == 0) {
    if (++g * kGroup >= filled) return filled;
    bits = wordBits[g];
  }
  return g * kGroup + static_cast<std::size_t>(std::countr_zero(bits));
}

inline std::size_t WordTokenizer::findWordEnd(std::size_t at) const {
  std::size_t g = at / kGroup;
  std::uint64_t bits = ~wordBits[g] & (~std::uint64_t{0} << at % kGroup);
  while (bits == 0) bits = ~wordBits[++g];
  return g * kGroup + static_cast<std::size_t>(std::countr_zero(bits));
}

// Through the virtual nextTokenView, so that a subclass that filters the
// words hands out the same ones here.
bool WordTokenizer::nextToken(std::string& token) {
  return copyNextTokenView(token);
}

bool WordTokenizer::nextTokenView(std::string_view& token) {
  return readWords(&token, 1) == 1;
}

// A word that ends inside the block is handed out where it lies; only one
// that runs into the next block is gathered into run. Reading the next
// block overwrites the words before it, so such a word starts a call.
std::size_t WordTokenizer::readWords(std::string_view* words, std::size_t max) {
  assert(max >= 1);
  char* const data = block.get();
  std::size_t count = 0;
  while (count < max) {
    const std::size_t start = findWordStart(next);
    if (start == filled) {
      if (count > 0 || !refill()) break;
      continue;
    }
    std::size_t stop = findWordEnd(start);
    char* first = data + start;
    char* end = data + stop;
    if (stop < filled) {
      next = stop + 1;  // The separator that ends the word belongs to no token.
    } else {
      if (count > 0) break;
      run.assign(first, end);
      while (refill()) {
        stop = findWordEnd(0);
        run.append(data, stop);
        if (stop < filled) {
          next = stop + 1;
          break;
        }
      }
      const std::size_t length = run.size();
      run.append(kReadableFromWord, '\0');
      first = run.data();
      end = first + length;
    }
    // Nearly every word starts with a letter, which settles that it is one
    // and where it starts.
    if (classOf(*first) != kLower) {
      const char* letter = first;
      while (letter != end && classOf(*letter) != kLower) ++letter;
      if (letter == end) continue;  // Digits and punctuation alone.
      while (classOf(*first) == kPunct) ++first;
    }
    while (classOf(end[-1]) == kPunct) --end;
    words[count++] =
        std::string_view(first, static_cast<std::size_t>(end - first));
  }
  return count;
}

std::uint64_t WordTokenizer::chainVersion() const { return kVersion; }
