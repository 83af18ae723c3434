// A binary image of a stored collection, beside its text file, from which a
// query run answers without parsing the whole text.
#ifndef ENGINE_COLLECTIONIMAGE_H_
#define ENGINE_COLLECTIONIMAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/PostingList.h"
#include "Engine/TermIndex.h"

// The text file stays the collection: the image only mirrors the one it was
// derived from, and is believed only while that file is still the very same
// (device, inode, size, modification and change times) and its own header
// holds together. Everything else is checked where a query reaches it, so
// that a query costs the postings of its terms and the records it prints,
// never the size of the collection. Deleting the image loses nothing.
class CollectionImage {
 public:
  // Raised where a part of the image that a query reaches does not hold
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
  // no longer matches.
  // norms[d] is document d's norm.
  static bool write(const std::string& textFile,
                    const std::vector<tDocURI>& docs, const tTermIndex& terms,
                    const std::vector<double>& norms);

  // Maps the image of textFile. False, holding nothing, when there is none
  // or it does not match textFile as it is now.
  bool open(const std::string& textFile);
  void close();
  bool isOpen() const { return base != nullptr; }

  // Fills the empty docs and terms with the whole collection, after checking
  // all of it as the text file's reader would: a collection loaded from the
  // image is stored again as text. False on the first fault; they then hold
  // what was read before it, and the caller empties them.
  bool copyInto(std::vector<tDocURI>& docs, tTermIndex& terms) const;

  UINT numDocs() const { return docCount; }
  // The postings of term; empty when no document holds it.
  tPostingList find(std::string_view term) const;
  // What buildDocVector's norm is for docID.
  double norm(UINT docID) const;
  std::string_view uri(UINT docID) const;

 private:
  // The index-th of the 64-bit words that start at byte at.
  std::uint64_t word(std::uint64_t at, std::uint64_t index) const;
  // The index-th of the strings whose offsets start at offsetsAt, of the
  // bytes of size size at bytesAt. Throws tFault when out of bounds.
  std::string_view string(std::uint64_t offsetsAt, std::uint64_t bytesAt,
                          std::uint64_t size, std::uint64_t index) const;
  // Term index's postings, checked. Throws tFault.
  tPostingList postings(std::uint64_t index) const;
  // Lets the kernel drop the mapped pages of [from, to): a loading run reads
  // each once, and they need not add to its memory.
  void release(std::uint64_t from, std::uint64_t to) const;

  const char* base = nullptr;
  std::size_t length = 0;
  UINT docCount = 0;
  UINT termCount = 0;
  std::uint64_t postingCount = 0;
  std::uint64_t slotCount = 0;
  std::uint64_t uriBytes = 0;
  std::uint64_t termBytes = 0;
  // Where each section starts, from the image's start.
  std::uint64_t uriOffsetsAt = 0, normsAt = 0, slotsAt = 0, termOffsetsAt = 0,
                postingOffsetsAt = 0, postingsAt = 0, urisAt = 0, termsAt = 0;
  // Lists checked already, so that each costs its checks once per run.
  mutable std::unordered_map<std::string, tPostingList> checked;
};

#endif  // ENGINE_COLLECTIONIMAGE_H_
