#include "Engine/CollectionFile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>

#include "Common/BufferedWriter.h"

namespace {

constexpr std::size_t kChunk = 1 << 17;
constexpr std::size_t kSlack = 16;
// A number's eight bytes are loaded from as far as the byte after the NUL
// that follows a chunk.
static_assert(kSlack >= 1 + 8);

constexpr char kDocsHeader[] = "# docID2URI mapping: size, URI1, URI2, ...\n";
constexpr char kTermsSizeHeader[] = "# termByDoc map size\n";
constexpr char kTermsHeader[] =
    "# termByDoc map: <term> <numDocsPerTerm> docID1 termCount1 docID2 "
    "termCount2, ... \n";
constexpr char kEndHeader[] = "# EOF line (do not remove)\n";
constexpr char kEndMarker[] = "-EOF-";

inline bool isWhite(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes that digitMask() looks at.
constexpr std::size_t kWindow = 64;

// Bit i set when text[i] is a digit, for the kWindow bytes at text.
// With SSE2: BM_LoadFile (25,000-file tree) 519-568 to 837-878 MB/s.
inline std::uint64_t digitMask(const char* text) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i belowZero = _mm_set1_epi8('0' - 1);
  const __m128i aboveNine = _mm_set1_epi8('9' + 1);
  for (std::size_t i = 0; i < kWindow; i += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // Signed: bytes from 0x80 up are below '0'.
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, belowZero),
                                        _mm_cmplt_epi8(bytes, aboveNine));
    mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(digit))}
            << i;
  }
#else
  for (std::size_t i = 0; i < kWindow; ++i) {
    mask |= std::uint64_t{isDigit(text[i])} << i;
  }
#endif
  return mask;
}

// The value of the first length decimal digits of word, 1 to 8 of them, as
// loaded from memory (the first lowest): three multiplications, no branch
// per digit. Against a loop per digit, here and in decimal(): BM_LoadFile
// (25,000-file tree) 780-806 to 837-878 MB/s.
inline std::uint64_t digitsValue(std::uint64_t word, int length) {
  // The digits to the top bytes, the last one lowest in value.
  std::uint64_t n = word << (64 - 8 * length);
  n = ((n & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  n = ((n & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return ((n & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

// The value of the length decimal digits at text, 1 to 8 of them, from one
// load of eight bytes. REQUIRES: eight bytes readable at text.
inline UINT decimal(const char* text, std::size_t length) {
  // Most counts have one digit and most document numbers four at most: they
  // take fewer steps.
  if (length == 1) return static_cast<UINT>(text[0] - '0');
  if (length <= 4) {
    std::uint32_t n;
    std::memcpy(&n, text, 4);
    n <<= 32 - 8 * length;
    n = ((n & 0x0F0F0F0Fu) * 2561) >> 8;
    n = ((n & 0x00FF00FFu) * 6553601) >> 16;
    return n;
  }
  std::uint64_t word;
  std::memcpy(&word, text, 8);
  return static_cast<UINT>(digitsValue(word, static_cast<int>(length)));
}

// Reads fd a chunk at a time; the reads below mirror what formatted stream
// extraction accepts. The bytes of a chunk are followed by a NUL, which is
// neither white space nor a digit, so that the loops over white space and
// digits need no bounds check: reaching the end is seen after the loop, and
// what may go on in the next chunk is then read a byte at a time.
class Reader {
  // The eight bytes loaded at once hold the first of them lowest.
  static_assert(std::endian::native == std::endian::little);

 public:
  explicit Reader(int descriptor)
      : fd(descriptor), chunk(new char[kChunk + kSlack]()) {
    chunk[0] = '\0';
  }

  int peek() {
    return at < end || fill() ? static_cast<unsigned char>(chunk[at]) : -1;
  }
  // A read failed: what was read is no verdict on the file.
  bool readFailed() const { return failed; }
  void skip() { ++at; }

  void skipWhite() {
    for (;;) {
      const char* from = chunk.get() + at;
      while (isWhite(*from)) ++from;
      at = static_cast<std::size_t>(from - chunk.get());
      if (at < end || !fill()) return;
    }
  }

  // Comment lines are those whose first non-blank character is '#'.
  void skipComments() {
    skipWhite();
    while (peek() == '#') {
      for (;;) {
        const char* from = chunk.get() + at;
        const void* eol = std::memchr(from, '\n', end - at);
        if (eol != nullptr) {
          at += static_cast<const char*>(eol) - from + 1;
          break;
        }
        at = end;
        if (!fill()) break;
      }
      skipWhite();
    }
  }

  // An optional sign, then decimal digits; "-n" is n below 2^32. Fails
  // without digits or above 4294967295.
  bool readNumber(UINT& value) {
    const char* from = chunk.get() + at;
    if (!scanNumber(from, chunk.get() + end, value)) {
      return readNumberSlowly(value);
    }
    at = static_cast<std::size_t>(from - chunk.get());
    return true;
  }

  // Reads n pairs "docID termCount" into the free room of pool, growing it
  // as needed, sets filled to their number and clears ascending when a docID
  // is not above the one before. Fails as readNumber does, and on a docID
  // not below numDocs or a termCount of 0. The pairs are most of the file:
  // their loop keeps its position and output in registers.
  bool readPairs(UINT n, UINT numDocs, tPostingPool& pool, std::size_t& filled,
                 bool& ascending) {
    const char* from = chunk.get() + at;
    const char* last = chunk.get() + end;
    const auto next = [&](UINT& value) {
      if (scanNumber(from, last, value)) return true;
      at = static_cast<std::size_t>(from - chunk.get());
      const bool ok = readNumberSlowly(value);
      from = chunk.get() + at;
      last = chunk.get() + end;
      return ok;
    };
    // Grown as pairs arrive, never from n alone: a count may lie.
    tPosting* first = pool.room(0, 1024);
    tPosting* out = first;
    tPosting* full = pool.end();
    UINT before = 0;
    const auto put = [&](UINT j, UINT docID, UINT termCount) {
      ascending &= j == 0 || docID > before;
      before = docID;
      if (out == full) {
        const std::size_t kept = static_cast<std::size_t>(out - first);
        first = pool.room(kept, 2 * kept);
        out = first + kept;
        full = pool.end();
      }
      *out++ = {docID, termCount};
    };
    for (UINT j = 0; j < n;) {
      // Pairs as the writer puts them, " docID termCount" with one space
      // before each number of at most eight digits, are read from a mask of
      // the digits in the next kWindow bytes: a number's end is then found
      // from the mask in a register, not by loading the bytes after it, and
      // the numbers that follow need not wait for it.
      std::size_t taken = 0;
      if (static_cast<std::size_t>(last - from) >= kWindow) {
        const std::uint64_t digits = digitMask(from);
        const auto digitsAt = [&](std::size_t position) {
          return static_cast<std::size_t>(std::countr_one(digits >> position));
        };
        // Two numbers of eight digits and their spaces fit before the end.
        while (j < n && taken <= kWindow - 20) {
          const std::size_t docAt = taken + 1;
          const std::size_t docLength = digitsAt(docAt);
          const std::size_t countAt = docAt + docLength + 1;
          if (from[taken] != ' ' || docLength - 1 >= 8 ||
              from[countAt - 1] != ' ') {
            break;
          }
          const std::size_t countLength = digitsAt(countAt);
          if (countLength - 1 >= 8) break;
          const UINT docID = decimal(from + docAt, docLength);
          const UINT termCount = decimal(from + countAt, countLength);
          if (docID >= numDocs || termCount == 0) return false;
          put(j++, docID, termCount);
          taken = countAt + countLength;
        }
        from += taken;
      }
      if (taken > 0 || j == n) continue;
      UINT docID = 0;
      UINT termCount = 0;
      if (!next(docID) || !next(termCount)) return false;
      if (docID >= numDocs || termCount == 0) return false;
      put(j++, docID, termCount);
    }
    filled = static_cast<std::size_t>(out - first);
    at = static_cast<std::size_t>(from - chunk.get());
    return true;
  }

  // The rest of the line after leading white space; a line that the end of
  // the file cuts off is no URI.
  bool readURI(std::string& uri) {
    skipWhite();
    uri.clear();
    if (peek() < 0) return false;
    for (;;) {
      const std::size_t from = at;
      while (at < end && chunk[at] != '\n' && chunk[at] != '\r') ++at;
      uri.append(chunk.get() + from, at - from);
      if (at < end) return true;
      if (!fill()) return false;
    }
  }

  // A run of characters up to white space or the end of the file. word is
  // valid until the next read; spill holds the bytes of a word that a chunk
  // boundary cuts.
  bool readWord(std::string_view& word, std::string& spill) {
    skipWhite();
    if (at == end) return false;
    const std::size_t from = at;
    while (at < end && !isWhite(chunk[at])) ++at;
    if (at < end) {
      word = std::string_view(chunk.get() + from, at - from);
      return true;
    }
    spill.assign(chunk.get() + from, at - from);
    while (fill()) {
      while (at < end && !isWhite(chunk[at])) ++at;
      spill.append(chunk.get(), at);
      if (at < end) break;
    }
    word = spill;
    return true;
  }

  // Keeps *word, as readWord() left it, readable through the reads that
  // follow, until unpin(): before the chunk is read over, its bytes are
  // copied out of it.
  void pin(std::string_view* word) { pinned = word; }
  void unpin() { pinned = nullptr; }

  // Bytes of the file not yet read, for bounding counts that claim more than
  // it holds.
  std::uint64_t bytesLeft() {
    if (size < 0) {
      struct stat info;
      size = ::fstat(fd, &info) == 0 ? info.st_size : 0;
    }
    const std::uint64_t read = consumed + at;
    const std::uint64_t all = static_cast<std::uint64_t>(size);
    return all > read ? all - read : 0;
  }

 private:
  // The common case of readNumber within [from, last), the NUL at last
  // included: false, with from unchanged, when the careful way must decide.
  static bool scanNumber(const char*& from, const char* last, UINT& value) {
    // Mostly one blank and the digits follow: their load is then issued
    // without waiting for the test of the blank.
    const char* digits = from + 1;
    std::uint64_t word;
    std::memcpy(&word, digits, 8);
    bool negative = false;
    if (!isWhite(*from) || !isDigit(static_cast<char>(word))) {
      const char* sign = from;
      while (isWhite(*sign)) ++sign;
      negative = *sign == '-';
      digits = sign + (*sign == '+' || negative);
      std::memcpy(&word, digits, 8);
    }
    // Eight bytes at once: the first that is no digit ends the number, and
    // up to seven digits are combined by multiplications, without a branch
    // per digit. Longer numbers, and those the chunk's end may cut, go the
    // careful way.
    const std::uint64_t notDigit = (word | (word + 0x4646464646464646ull) |
                                    (word - 0x3030303030303030ull)) &
                                   0x8080808080808080ull;
    const int length = std::countr_zero(notDigit) / 8;
    const char* past = digits + length;
    if (length == 0 || length == 8 || past == last) return false;
    if (length == 1) {  // Most counts.
      value =
          static_cast<UINT>(negative ? 0u - (*digits - '0') : *digits - '0');
      from = past;
      return true;
    }
    const std::uint64_t n = digitsValue(word, length);
    value = static_cast<UINT>(negative ? 0 - n : n);
    from = past;
    return true;
  }

  bool readNumberSlowly(UINT& value) {
    skipWhite();
    bool negative = false;
    int c = peek();
    if (c == '+' || c == '-') {
      negative = c == '-';
      skip();
      c = peek();
    }
    if (c < '0' || c > '9') return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (c >= '0' && c <= '9') {
      magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
      if (magnitude > 0xFFFFFFFFu) {
        overflow = true;
        magnitude = 0xFFFFFFFFu + 1ull;
      }
      skip();
      c = peek();
    }
    if (overflow) return false;
    value = static_cast<UINT>(negative ? 0 - magnitude : magnitude);
    return true;
  }

  bool fill() {
    if (pinned != nullptr && pinned->data() >= chunk.get() &&
        pinned->data() < chunk.get() + kChunk) {
      held.assign(*pinned);
      *pinned = held;
    }
    consumed += end;
    at = end = 0;
    chunk[0] = '\0';
    if (done) return false;
    for (;;) {
      const ssize_t got = ::read(fd, chunk.get(), kChunk);
      if (got > 0) {
        end = static_cast<std::size_t>(got);
        chunk[end] = '\0';
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      failed = got < 0;
      done = true;
      return false;
    }
  }

  int fd;
  // kChunk bytes, the NUL after them and room to load eight bytes at once
  // from the one after any of them.
  std::unique_ptr<char[]> chunk;
  std::size_t at = 0;
  std::size_t end = 0;
  std::uint64_t consumed = 0;  // Bytes of the chunks before this one.
  off_t size = -1;             // The file's, once asked for.
  bool done = false;
  bool failed = false;
  std::string_view* pinned = nullptr;
  std::string held;  // The pinned word's bytes, once its chunk is gone.
};

constexpr std::size_t kMaxNumber = 10;  // Digits of 4294967295.

// "00" to "99".
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

constexpr UINT kPowersOfTen[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// Writes n in decimal at out, returning the end. Counts are mostly one digit
// and document numbers a few: the digits are counted first and written two
// at a time from the last.
inline char* putDecimal(char* out, UINT n) {
  if (n < 10) {
    *out = static_cast<char>('0' + n);
    return out + 1;
  }
  // An estimate from the bit length, one too many at most.
  const int estimate = (32 - std::countl_zero(n)) * 1233 >> 12;
  char* const end = out + estimate + (n >= kPowersOfTen[estimate] ? 1 : 0);
  char* at = end;
  while (n >= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * (n % 100)], 2);
    n /= 100;
  }
  if (n >= 10) {
    std::memcpy(at - 2, &kDigitPairs[2 * n], 2);
  } else {
    at[-1] = static_cast<char>('0' + n);
  }
  return end;
}

// Every document's number, as its digits and, in the last byte, their count:
// a document's number is written once per term it holds, and copying it
// costs less than converting it.
using tDocNumbers = std::vector<std::array<char, 8>>;
constexpr std::size_t kTabledDocs = 1 << 16;  // Half a megabyte at most.
static_assert(kTabledDocs - 1 < 10000000, "seven digits, then their count");

// Writes n in decimal to out, a BufferedWriter or a tMemoryOut.
template <class Out>
inline void putNumber(Out& out, UINT n) {
  out.advanceTo(putDecimal(out.room(kMaxNumber), n));
}

// The pairs of a term's line, each "docID termCount ".
template <class Out>
inline void putPairs(Out& out, const tPosting* next, const tPosting* end,
                     const tDocNumbers& docNumbers) {
  constexpr std::size_t kMaxPair = 2 * kMaxNumber + 2;
  constexpr std::size_t kBatch = (BufferedWriter::kSize - kMaxPair) / kMaxPair;
  while (next != end) {
    const std::size_t batch = std::min<std::size_t>(end - next, kBatch);
    char* at = out.room(batch * kMaxPair + 8);
    for (const tPosting* last = next + batch; next != last; ++next) {
      if (next->docID < docNumbers.size()) {
        // Eight bytes stored, as many kept as the number has digits.
        const std::array<char, 8>& text = docNumbers[next->docID];
        std::memcpy(at, text.data(), 8);
        at += text[7];
      } else {
        at = putDecimal(at, next->docID);
      }
      *at++ = ' ';
      at = putDecimal(at, next->termCount);
      *at++ = ' ';
    }
    out.advanceTo(at);
  }
}

// A term's line, as the file holds it.
template <class Out>
inline void putTerm(Out& out, std::string_view term, const tPosting* first,
                    UINT n, const tDocNumbers& docNumbers) {
  out.put(term);
  out.put(' ');
  putNumber(out, n);
  out.put(' ');
  putPairs(out, first, first + n, docNumbers);
  out.put('\n');
}

tDocNumbers docNumbersFor(UINT numDocs) {
  tDocNumbers numbers(std::min<std::size_t>(numDocs, kTabledDocs));
  for (UINT docID = 0; docID < numbers.size(); ++docID) {
    std::array<char, 8>& text = numbers[docID];
    text[7] = static_cast<char>(putDecimal(text.data(), docID) - text.data());
  }
  return numbers;
}

}  // namespace

bool isStorableURI(std::string_view uri) {
  return !uri.empty() && !isWhite(uri[0]) &&
         uri.find_first_of("\r\n") == std::string_view::npos;
}

bool isStorableTerm(std::string_view term) {
  if (term.empty() || term[0] == '#') return false;
  for (const char c : term) {
    if (isWhite(c)) return false;
  }
  return true;
}

namespace {

bool readFrom(Reader& in, std::vector<tDocURI>& docs, tTermIndex& terms) {
  UINT numDocs = 0;
  in.skipComments();
  if (!in.readNumber(numDocs)) return false;
  // Every URI takes two bytes at least: never trust a count beyond that.
  docs.reserve(std::min<std::uint64_t>(numDocs, in.bytesLeft() / 2));
  std::string uri;
  for (UINT i = 0; i < numDocs; ++i) {
    if (!in.readURI(uri)) return false;
    docs.push_back(uri);
  }
  UINT numTerms = 0;
  in.skipComments();
  if (!in.readNumber(numTerms)) return false;
  // Lines shorter than this are rare: memory stays below the file's size.
  terms.reserve(static_cast<UINT>(
      std::min<std::uint64_t>(numTerms, in.bytesLeft() / 16)));
  in.skipComments();
  std::string_view term;
  std::string spill;
  tPostingPool& pool = terms.postingPool();
  for (UINT i = 0; i < numTerms; ++i) {
    if (!in.readWord(term, spill)) return false;
    // Written back, such a term would read as a comment.
    if (term[0] == '#') return false;
    // Entered after its pairs are read, so that the term's slot, likely not
    // in the cache, is loaded meanwhile.
    const std::uint32_t hash = terms.hashFor(term);
    in.pin(&term);
    UINT numPostings = 0;
    if (!in.readNumber(numPostings)) return false;
    std::size_t filled = 0;
    bool ascending = true;
    if (!in.readPairs(numPostings, numDocs, pool, filled, ascending)) {
      return false;
    }
    in.unpin();
    tPostings& postings = terms.enter(term, hash);
    // A single posting is kept in the map: its room in the pool is left for
    // the next term.
    if (filled > 1) {
      postings.borrow(pool.take(filled), static_cast<UINT>(filled));
    } else {
      const tPosting* pairs = pool.room(0, 1);
      postings.assign(pairs, pairs + filled);
    }
    if (!ascending) postings.restoreOrder();
  }
  in.skipComments();
  return in.readWord(term, spill) && term == kEndMarker;
}

}  // namespace

bool readCollection(int fd, std::vector<tDocURI>& docs, tTermIndex& terms,
                    bool* readFailed) {
  Reader in(fd);
  const bool read = readFrom(in, docs, terms);
  if (readFailed != nullptr) *readFailed = in.readFailed();
  return read && !in.readFailed();
}

tCollectionWriter::tCollectionWriter(int fd, UINT numDocs)
    : out(fd, true), docNumbers(docNumbersFor(numDocs)) {
  out.checksumInto(&sums);
  out.put(kDocsHeader);
  putNumber(out, numDocs);
  out.put('\n');
}

void tCollectionWriter::addURI(std::string_view uri) {
  out.put(uri);
  out.put('\n');
}

void tCollectionWriter::beginTerms(UINT numTerms) {
  out.put(kTermsSizeHeader);
  putNumber(out, numTerms);
  out.put('\n');
  out.put(kTermsHeader);
}

void tCollectionWriter::addTerm(std::string_view term, const tPosting* first,
                                UINT n) {
  putTerm(out, term, first, n, docNumbers);
}

namespace {

// Where a tLineFormatter's lines go: its buffer, grown as they need.
class tMemoryOut {
 public:
  tMemoryOut(std::string& bytes, std::size_t& used)
      : buffer(bytes), length(used) {}
  char* room(std::size_t n) {
    if (buffer.size() - length < n) {
      buffer.resize(std::max(2 * buffer.size(), length + n));
    }
    return buffer.data() + length;
  }
  void advanceTo(const char* end) {
    length = static_cast<std::size_t>(end - buffer.data());
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    length += text.size();
  }
  void put(char c) {
    *room(1) = c;
    ++length;
  }

 private:
  std::string& buffer;
  std::size_t& length;
};

}  // namespace

tLineFormatter::tLineFormatter(UINT numDocs)
    : docNumbers(docNumbersFor(numDocs)) {}

void tLineFormatter::addTerm(std::string_view term, const tPosting* first,
                             UINT n) {
  tMemoryOut out(buffer, used);
  putTerm(out, term, first, n, docNumbers);
}

void tLineFormatter::putLines(std::string_view lines) {
  tMemoryOut out(buffer, used);
  out.put(lines);
}

void tLineFormatter::beginTermLine(std::string_view term, UINT n) {
  tMemoryOut out(buffer, used);
  out.put(term);
  out.put(' ');
  putNumber(out, n);
  out.put(' ');
}

void tLineFormatter::addPairs(const tPosting* first, UINT n) {
  tMemoryOut out(buffer, used);
  putPairs(out, first, first + n, docNumbers);
}

void tLineFormatter::takeLines(std::string& into) {
  buffer.resize(used);
  into.swap(buffer);
  used = 0;
}

void tCollectionWriter::beginTermLine(std::string_view term, UINT n) {
  out.put(term);
  out.put(' ');
  putNumber(out, n);
  out.put(' ');
}

void tCollectionWriter::addPairs(const tPosting* first, UINT n) {
  putPairs(out, first, first + n, docNumbers);
}

bool tCollectionWriter::finish() {
  out.put(kEndHeader);
  out.put(kEndMarker);
  out.put('\n');
  return out.finish();
}

bool pairsOfLine(std::string_view line, std::string_view term, UINT n,
                 std::string_view& pairs) {
  char digits[kMaxNumber];
  const std::string_view count(
      digits, static_cast<std::size_t>(putDecimal(digits, n) - digits));
  const std::size_t head = term.size() + 1 + count.size() + 1;
  if (line.size() < head + 1 || !line.starts_with(term) ||
      line[term.size()] != ' ' ||
      line.substr(term.size() + 1, count.size()) != count ||
      line[head - 1] != ' ' || line.back() != '\n') {
    return false;
  }
  pairs = line.substr(head, line.size() - head - 1);
  return true;
}

std::size_t pairAt(std::string_view pairs, std::size_t from, std::uint64_t k) {
  // Two spaces a pair: counted eight bytes at a time, a space's byte
  // turned to zero and found with the carry-free zero-byte test.
  std::uint64_t spaces = 2 * k;
  std::size_t at = from;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Fu;
  while (spaces > 0 && pairs.size() - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, pairs.data() + at, 8);
    const std::uint64_t x = word ^ (kOnes * ' ');
    const std::uint64_t zero = ~(((x & kLow) + kLow) | x | kLow);
    // The bytes found, counted by a multiply: no instruction for it is
    // taken for granted.
    const std::uint64_t found = ((zero >> 7) * kOnes) >> 56;
    if (found >= spaces) break;
    spaces -= found;
    at += 8;
  }
  for (; spaces > 0 && at < pairs.size(); ++at) {
    if (pairs[at] == ' ') --spaces;
  }
  return spaces == 0 ? at : std::string_view::npos;
}

bool pairIsOf(std::string_view pairs, UINT docID) {
  char digits[kMaxNumber + 1];
  char* const end = putDecimal(digits, docID);
  *end = ' ';
  return pairs.starts_with(
      std::string_view(digits, static_cast<std::size_t>(end - digits) + 1));
}

bool writeCollection(int fd, const std::vector<tDocURI>& docs,
                     const tTermIndex& terms) {
  tCollectionWriter out(fd, static_cast<UINT>(docs.size()));
  for (const tDocURI& uri : docs) out.addURI(uri);
  out.beginTerms(terms.size());
  for (const tTermIndex::tEntry* entry : terms.inOrder()) {
    const tPostings& postings = entry->postings;
    out.addTerm(entry->term(), postings.begin(), postings.size());
  }
  return out.finish();
}
