#include "Engine/CollectionFile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr std::size_t kChunk = 1 << 17;

constexpr char kDocsHeader[] = "# docID2URI mapping: size, URI1, URI2, ...\n";
constexpr char kTermsSizeHeader[] = "# termByDoc map size\n";
constexpr char kTermsHeader[] =
    "# termByDoc map: <term> <numDocsPerTerm> docID1 termCount1 docID2 "
    "termCount2, ... \n";
constexpr char kEndHeader[] = "# EOF line (do not remove)\n";
constexpr char kEndMarker[] = "-EOF-";

inline bool isWhite(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads fd a chunk at a time; the reads below mirror what formatted stream
// extraction accepts.
class Reader {
 public:
  explicit Reader(int descriptor) : fd(descriptor), chunk(new char[kChunk]) {}

  int peek() {
    return at < end || fill() ? static_cast<unsigned char>(chunk[at]) : -1;
  }
  void skip() { ++at; }

  void skipWhite() {
    for (;;) {
      while (at < end && isWhite(chunk[at])) ++at;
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

  // A run of characters up to white space or the end of the file.
  bool readWord(std::string& word) {
    skipWhite();
    word.clear();
    if (peek() < 0) return false;
    for (;;) {
      const std::size_t from = at;
      while (at < end && !isWhite(chunk[at])) ++at;
      word.append(chunk.get() + from, at - from);
      if (at < end || !fill()) return true;
    }
  }

  // Bytes of the file, for bounding counts that claim more than it holds.
  std::uint64_t fileSize() const {
    struct stat info;
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size)
                                   : 0;
  }

 private:
  bool fill() {
    at = end = 0;
    if (done) return false;
    for (;;) {
      const ssize_t got = ::read(fd, chunk.get(), kChunk);
      if (got > 0) {
        end = static_cast<std::size_t>(got);
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      done = true;  // The end, or a read error, which ends the file too.
      return false;
    }
  }

  int fd;
  std::unique_ptr<char[]> chunk;
  std::size_t at = 0;
  std::size_t end = 0;
  bool done = false;
};

// Gathers output in a chunk and writes it out when full.
class Writer {
 public:
  explicit Writer(int descriptor) : fd(descriptor), chunk(new char[kChunk]) {}

  void put(std::string_view text) {
    if (text.size() > kChunk - used) {
      flush();
      if (text.size() > kChunk) {
        writeAll(text.data(), text.size());
        return;
      }
    }
    std::memcpy(chunk.get() + used, text.data(), text.size());
    used += text.size();
  }
  void put(char c) {
    if (used == kChunk) flush();
    chunk[used++] = c;
  }
  void putNumber(UINT n) {
    if (kChunk - used < 16) flush();
    used = static_cast<std::size_t>(
        std::to_chars(chunk.get() + used, chunk.get() + kChunk, n).ptr -
        chunk.get());
  }
  bool finish() {
    flush();
    return ok;
  }

 private:
  void flush() {
    writeAll(chunk.get(), used);
    used = 0;
  }
  void writeAll(const char* from, std::size_t n) {
    while (ok && n > 0) {
      const ssize_t put = ::write(fd, from, n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        return;
      }
      from += put;
      n -= static_cast<std::size_t>(put);
    }
  }

  int fd;
  std::unique_ptr<char[]> chunk;
  std::size_t used = 0;
  bool ok = true;
};

}  // namespace

bool readCollection(int fd, std::vector<tDocURI>& docs, tTermIndex& terms) {
  Reader in(fd);
  UINT numDocs = 0;
  in.skipComments();
  if (!in.readNumber(numDocs)) return false;
  // Every URI takes two bytes at least: never trust a count beyond that.
  docs.reserve(std::min<std::uint64_t>(numDocs, in.fileSize() / 2));
  std::string uri;
  for (UINT i = 0; i < numDocs; ++i) {
    if (!in.readURI(uri)) return false;
    docs.push_back(uri);
  }
  UINT numTerms = 0;
  in.skipComments();
  if (!in.readNumber(numTerms)) return false;
  in.skipComments();
  std::string term;
  for (UINT i = 0; i < numTerms; ++i) {
    UINT numPostings = 0;
    if (!in.readWord(term) || !in.readNumber(numPostings)) return false;
    // Written back, such a term would read as a comment.
    if (term[0] == '#') return false;
    tPostings& postings = terms.enter(term);
    postings.clear();
    for (UINT j = 0; j < numPostings; ++j) {
      UINT docID = 0;
      UINT termCount = 0;
      if (!in.readNumber(docID) || !in.readNumber(termCount)) return false;
      if (docID >= numDocs || termCount == 0) return false;
      postings.appendUnordered(docID, termCount);
    }
    postings.restoreOrder();
  }
  in.skipComments();
  return in.readWord(term) && term == kEndMarker;
}

bool writeCollection(int fd, const std::vector<tDocURI>& docs,
                     const tTermIndex& terms) {
  Writer out(fd);
  out.put(kDocsHeader);
  out.putNumber(static_cast<UINT>(docs.size()));
  out.put('\n');
  for (const tDocURI& uri : docs) {
    out.put(uri);
    out.put('\n');
  }
  out.put(kTermsSizeHeader);
  out.putNumber(terms.size());
  out.put('\n');
  out.put(kTermsHeader);
  for (const tTermIndex::tEntry* entry : terms.inOrder()) {
    out.put(entry->term);
    out.put(' ');
    out.putNumber(entry->postings.size());
    out.put(' ');
    for (const tPosting& posting : entry->postings) {
      out.putNumber(posting.docID);
      out.put(' ');
      out.putNumber(posting.termCount);
      out.put(' ');
    }
    out.put('\n');
  }
  out.put(kEndHeader);
  out.put(kEndMarker);
  out.put('\n');
  return out.finish();
}
