// Reading and writing the collection's text file.
#ifndef ENGINE_COLLECTIONFILE_H_
#define ENGINE_COLLECTIONFILE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Common/BlockChecksums.h"
#include "Common/BufferedWriter.h"
#include "Common/TrawlGlobal.h"
#include "Engine/TermIndex.h"

// The file is line oriented:
//   # docID2URI mapping: size, URI1, URI2, ...
//   N, then N lines of URIs
//   # termByDoc map size
//   T
//   # termByDoc map: <term> <numDocsPerTerm> docID1 termCount1 ...
//   T lines "term n d1 c1 d2 c2 ... " in byte order of the terms
//   # EOF line (do not remove)
//   -EOF-
// The reader is lenient about white space and comments, strict about counts
// that cannot be right and about the end marker.

// What the reader gives back exactly as it was written: a URI is the rest of
// a line after its leading white space, a term a run of other bytes that
// does not start a comment.
bool isStorableURI(std::string_view uri);
bool isStorableTerm(std::string_view term);

// Reads the collection from the open descriptor fd into the empty docs and
// terms. On false they hold what was read before the fault; the caller
// empties them. *readFailed, when given, tells whether a read failed, so
// that the file's content is unknown rather than not a collection.
bool readCollection(int fd, std::vector<tDocURI>& docs, tTermIndex& terms,
                    bool* readFailed = nullptr);

// Writes the file in its order, from what a caller hands over piece by
// piece: the URIs, the number of terms, then each term's line.
class tCollectionWriter {
 public:
  // fd stays the caller's and must stay open until finish().
  tCollectionWriter(int fd, UINT numDocs);
  // numDocs of them, by ascending docID.
  void addURI(std::string_view uri);
  // Lines as read from another collection file, the same bytes.
  void putLines(std::string_view lines) { out.put(lines); }
  // Bytes written so far.
  std::uint64_t offset() const { return out.position(); }
  void beginTerms(UINT numTerms);
  // numTerms of them, in ascending byte order; postings by ascending docID.
  void addTerm(std::string_view term, const tPosting* first, UINT n);
  // A term's line put together piece by piece: its n postings as pairs of
  // another line, copied (whole pairs, each with its space), and pairs
  // written from postings, by ascending docID.
  void beginTermLine(std::string_view term, UINT n);
  void copyPairs(std::string_view pairs) { out.put(pairs); }
  void addPairs(const tPosting* first, UINT n);
  void endTermLine() { out.put('\n'); }
  // False when a write failed.
  bool finish();
  // Once finish() returned true: the checksum of each of the file's blocks
  // (BlockChecksums), of the bytes as they were written.
  std::vector<std::uint64_t> takeBlockChecksums() { return sums.finish(); }

 private:
  BlockChecksums sums;
  BufferedWriter out;
  std::vector<std::array<char, 8>> docNumbers;  // The first ones' digits.
};

// The pairs of a term's line as a file holds it, every one followed by its
// space, without the line feed; false where line is not term's line of n
// postings.
bool pairsOfLine(std::string_view line, std::string_view term, UINT n,
                 std::string_view& pairs);
// Where the k-th pair of pairs (as pairsOfLine gives them) begins, or
// pairs.size() for the end after the last; npos where there are fewer.
std::size_t pairAt(std::string_view pairs, std::size_t from, std::uint64_t k);
// Whether the pair at the start of pairs is docID's.
bool pairIsOf(std::string_view pairs, UINT docID);

// Term lines formatted in memory, as tCollectionWriter writes them: for a
// store that formats runs of terms on several threads and writes them in
// order.
class tLineFormatter {
 public:
  // For a collection of numDocs documents.
  explicit tLineFormatter(UINT numDocs);
  void addTerm(std::string_view term, const tPosting* first, UINT n);
  void putLines(std::string_view lines);
  // Bytes added since the last clear().
  std::uint64_t offset() const { return used; }
  // As tCollectionWriter puts a line together.
  void beginTermLine(std::string_view term, UINT n);
  void copyPairs(std::string_view pairs) { putLines(pairs); }
  void addPairs(const tPosting* first, UINT n);
  void endTermLine() { putLines("\n"); }
  // The lines added since the last clear().
  std::string_view lines() const { return {buffer.data(), used}; }
  void clear() { used = 0; }
  // Gives the lines added since the last clear() to into, whose room it
  // takes in exchange, and clears.
  void takeLines(std::string& into);

 private:
  std::string buffer;
  std::size_t used = 0;
  std::vector<std::array<char, 8>> docNumbers;
};

// Writes the whole collection to fd. False when a write failed.
bool writeCollection(int fd, const std::vector<tDocURI>& docs,
                     const tTermIndex& terms);

#endif  // ENGINE_COLLECTIONFILE_H_
