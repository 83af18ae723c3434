// A compact binary image of a stored collection, beside its text file, from
// which a run answers without parsing the whole text.
#ifndef ENGINE_COLLECTIONIMAGE_H_
#define ENGINE_COLLECTIONIMAGE_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/BufferedWriter.h"
#include "Common/TrawlGlobal.h"
#include "Engine/DocFacts.h"
#include "Engine/PostingList.h"
#include "Engine/TermIndex.h"

// A run of bytes of the text file: a term's line, or the URIs' lines.
struct tLine {
  std::uint64_t at = 0;
  std::uint64_t bytes = 0;
};

// The text file stays the collection: the image only mirrors the one it was
// derived from, and is believed only while that file is still the very same
// (device, inode, size, modification and change times) and its own header
// holds together. Every page of it carries a checksum, checked where a run
// first reads it, and every length read from it is bounded before it is
// used, so that a query costs the pages it reads, never the size of the
// collection, and no damaged byte can change an answer: it faults instead.
// Deleting the image loses nothing.
class CollectionImage {
 public:
  // Raised where a part of the image that a run reaches does not hold
  // together; the run then answers from the text file instead.
  struct tFault {};

  CollectionImage() = default;
  CollectionImage(const CollectionImage&) = delete;
  CollectionImage& operator=(const CollectionImage&) = delete;
  ~CollectionImage();

  // The image's file name for the collection's text file.
  static std::string pathFor(const std::string& textFile);

  // Writes the image of docs and terms for textFile, which must hold
  // exactly that collection and have just been stored; the image takes
  // textFile's permission bits and replaces the old one in one step. False
  // when it could not be written; any old image is then removed, since it
  // no longer matches. norms[d] is document d's norm; facts, when not
  // empty, what is known of each document's file.
  static bool write(const std::string& textFile,
                    const std::vector<tDocURI>& docs, const tTermIndex& terms,
                    const std::vector<double>& norms,
                    const std::vector<tDocFacts>& facts = {});

  // Maps the image of textFile. False, holding nothing, when there is none,
  // it does not match textFile as it is now, or someone may have written
  // it who could not have written textFile.
  bool open(const std::string& textFile);
  // Maps the image open at fd when it matches text, the text file's status;
  // fd stays the caller's.
  bool open(int fd, const struct stat& text);
  void close();
  bool isOpen() const { return base != nullptr; }

  UINT numDocs() const { return docCount; }
  UINT numTerms() const { return termCount; }
  // The postings of term; empty when no document holds it.
  tPostingList find(std::string_view term) const;
  // What buildDocVector's norm is for docID.
  double norm(UINT docID) const;
  std::string_view uri(UINT docID) const;
  tDocFacts facts(UINT docID) const;
  // The lines of the URIs in the text file it mirrors.
  tLine uriLinesInText() const { return uriLines; }
  // The size of the text file it mirrors, and the checksum of each of that
  // file's blocks (BlockChecksums) as it was written. Throws tFault when
  // the checksums do not hold together.
  std::uint64_t textSize() const { return textBytes; }
  std::vector<std::uint64_t> textChecksums() const;
  // Whether the image holds term, its postings left undecoded.
  bool holds(std::string_view term) const;
  // The document of uri, or false when the image has none.
  bool findURI(std::string_view uri, UINT& docID) const;

  // The terms in ascending order with their postings, read once from the
  // first on, releasing the pages behind: what a store merges with.
  class tCursor {
   public:
    // Without decoding, postings() stays empty: for a pass over the terms.
    explicit tCursor(const CollectionImage& from, bool decoding = true)
        : image(&from),
          released(from.blocksAt),
          releasing(true),
          decodes(decoding) {}
    // Moves to the next term; false after the last. Throws tFault.
    bool next();
    std::string_view term() const { return current; }
    const std::vector<tPosting>& postings() const { return list; }
    // The postings as the image holds them encoded, for a writer to copy.
    std::string_view encoded() const { return raw; }
    // The term's line in the text file, within its size.
    tLine lineInText() const { return line; }

   private:
    friend class CollectionImage;
    // From the first term of a block on, keeping the pages: a lookup.
    tCursor(const CollectionImage& from, UINT first, bool decoding)
        : image(&from),
          index(first),
          released(0),
          releasing(false),
          decodes(decoding) {}

    const CollectionImage* image;
    UINT index = 0;              // Of the next term.
    std::uint64_t at = 0;        // Where the next term's entry starts.
    std::uint64_t termsEnd = 0;  // Of its block's entries.
    std::uint64_t listAt = 0;    // Where the next term's postings start.
    std::uint64_t blockEnd = 0;  // Of the block being read.
    std::uint64_t released;      // Pages before it are given back,
    bool releasing;              // when this is set.
    bool decodes = true;         // Else the lists are skipped.
    std::string current;
    std::vector<tPosting> list;
    std::string_view raw;
    std::uint64_t lineAt = 0;  // Of the next term.
    tLine line;
  };

 private:
  friend class tImageWriter;
  // The n bytes at offset at, every page they touch checked. Throws tFault
  // when they pass limit or a page does not hold together.
  const char* bytes(std::uint64_t at, std::uint64_t n,
                    std::uint64_t limit) const;
  // The variable-length number at offset at, below limit; at moves past it.
  std::uint64_t number(std::uint64_t& at, std::uint64_t limit) const;
  std::uint64_t word(std::uint64_t at, std::uint64_t limit) const;
  // As number, from bytes checked already. REQUIRES: [at, limit) checked.
  std::uint64_t checkedNumber(std::uint64_t& at, std::uint64_t limit) const;
  // Where term block b starts, and its end.
  std::uint64_t blockStart(std::uint64_t b) const;
  std::uint64_t blockEnd(std::uint64_t b) const;
  // The first block that could hold term.
  std::uint64_t blockFor(std::string_view term) const;
  // Decodes the df postings of the list that starts at at, below limit,
  // into out; returns the bytes they took.
  std::uint64_t decodeList(std::uint64_t at, std::uint64_t limit,
                           std::uint64_t df, std::vector<tPosting>& out) const;
  // Lets the kernel drop the mapped pages of [from, to).
  void release(std::uint64_t from, std::uint64_t to) const;

  const char* base = nullptr;
  std::size_t length = 0;
  UINT docCount = 0;
  UINT termCount = 0;
  std::uint64_t blockCount = 0, blocksAt = 0, blockIndexAt = 0, docsAt = 0,
                urisAt = 0, uriBytes = 0, slotsAt = 0, slotCount = 0,
                checksAt = 0, textChecksAt = 0, textChecksCheck = 0,
                textBytes = 0;
  tLine uriLines;
  // One bit per page: set once its checksum held.
  mutable std::vector<std::uint64_t> verified;
  // Lists decoded already, so that each costs its checks once per run.
  mutable std::unordered_map<std::string, std::vector<tPosting>> decoded;
};

// Writes an image in one pass: terms in ascending order with their
// postings, then the documents, then the header once the text file it
// mirrors is in place.
class tImageWriter {
 public:
  // fd stays the caller's and must stay open until finish().
  explicit tImageWriter(int fd);
  tImageWriter(const tImageWriter&) = delete;
  tImageWriter& operator=(const tImageWriter&) = delete;
  ~tImageWriter();

  // line is where the term's line is in the text file the image mirrors.
  // REQUIRES: terms in ascending byte order, their lines one after another;
  // postings ascending by docID.
  void addTerm(std::string_view term, const tPosting* first, UINT n,
               tLine line);
  // The same, with the n postings as a cursor's encoded() gave them.
  void addEncodedTerm(std::string_view term, UINT n, std::string_view encoded,
                      tLine line);
  // After the last term; documents by ascending docID.
  void addDocument(std::string_view uri, double norm, const tDocFacts& facts);
  // Writes the rest but the header. False when a write failed.
  bool finishBody();
  // Writes the header, recording text as the status of the text file the
  // image mirrors, once that file is in place, where its URIs' lines are,
  // and textChecks, the checksum of each of its blocks (BlockChecksums).
  // False when it failed, or textChecks are not as many as text's blocks.
  bool writeHeader(const struct stat& text, tLine uriLines,
                   const std::vector<std::uint64_t>& textChecks);

 private:
  void put(const void* data, std::size_t n);
  void putNumber(std::uint64_t value);
  // Adds term's entry to the block, its list of n postings being the last
  // listBytes bytes of lists.
  void addEntry(std::string_view term, UINT n, std::size_t listBytes,
                tLine line);
  void endBlock();
  void endTerms();

  int descriptor;
  BufferedWriter out;
  std::uint64_t offset;  // Of the next byte.
  // The page being written, hashed when full.
  std::unique_ptr<char[]> page;
  std::size_t inPage = 0;
  std::vector<std::uint64_t> checks;
  // The block being gathered: its term entries and its postings.
  std::string entries, lists;
  std::string previous;
  UINT inBlock = 0;
  std::uint64_t blockText = 0;   // Where the block's first line is,
  std::uint64_t blockLines = 0;  // and the bytes of its lines so far.
  std::uint64_t termCount = 0, postingCount = 0;
  std::vector<std::uint64_t> blockStarts;
  bool termsEnded = false;
  std::uint64_t docsAt = 0;
  std::vector<std::uint64_t> uriHashes;  // For the lookup of URIs.
  std::string uris;
  std::unique_ptr<struct tHeaderFields> header;  // Once the body is out.
};

#endif  // ENGINE_COLLECTIONIMAGE_H_
