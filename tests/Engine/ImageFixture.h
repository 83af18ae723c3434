// An image written by hand with the library's own writer, for tests that
// need one no store would write: names no text file could hold, facts of
// any value, another user's forgery.
#ifndef TESTS_ENGINE_IMAGEFIXTURE_H_
#define TESTS_ENGINE_IMAGEFIXTURE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Common/BlockChecksums.h"
#include "Engine/CollectionImage.h"
#include "Engine/ImageWriter.h"

struct tImageTerm {
  std::string term;
  std::vector<tPosting> postings;  // Ascending by docID.
};

// Writes to image, made afresh where fresh is set (never replacing a file)
// and else replaced, an image of docs and terms (in ascending byte order)
// that claims to mirror textFile as stat shows it now, with the checksums of
// its bytes; facts, when not empty, one per document. False when it could
// not be written.
inline bool writeImage(const std::string& textFile, const std::string& image,
                       const std::vector<std::string>& docs,
                       const std::vector<tImageTerm>& terms,
                       const std::vector<tDocFacts>& facts = {},
                       bool fresh = false) {
  struct stat text;
  if (::stat(textFile.c_str(), &text) != 0) return false;
  const int fd =
      ::open(image.c_str(),
             O_RDWR | O_CREAT | O_NOFOLLOW | (fresh ? O_EXCL : O_TRUNC), 0644);
  if (fd < 0) return false;
  bool written;
  {
    tImageWriter out(fd);
    std::vector<tImageWriter::tList> lists(docs.size());
    std::vector<std::uint64_t> words;
    for (UINT id = 0; id < terms.size(); ++id) {
      const UINT block = id / 64;
      if (id % 64 == 0) out.beginBlock(block);
      const std::vector<tPosting>& postings = terms[id].postings;
      out.addTerm(terms[id].term, id, postings.data(),
                  static_cast<UINT>(postings.size()), {0, 0});
      words.push_back(
          tImageWriter::termWord(static_cast<UINT>(postings.size()), block));
      for (const tPosting& p : postings) {
        if (p.docID < lists.size()) lists[p.docID].add(id, p.termCount);
      }
      if (id % 64 == 63) out.endBlock();
    }
    out.endBlock();
    for (const tImageWriter::tList& list : lists) out.addList(list);
    out.addFrequencies(words.data(), words.size());
    out.addBlocksOfTerms(words.data(), words.size());
    for (std::size_t d = 0; d < docs.size(); ++d) {
      out.addDocument(docs[d], facts.empty() ? tDocFacts() : facts[d]);
    }
    std::ifstream in(textFile, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    BlockChecksums sums;
    sums.add(bytes.data(), bytes.size());
    written =
        out.finishBody() && out.writeHeader(text, {0, 0}, 0, sums.finish());
  }
  return ::close(fd) == 0 && written;
}

#endif  // TESTS_ENGINE_IMAGEFIXTURE_H_
