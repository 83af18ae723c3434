// An image that claims to mirror a collection its writer does not own, as
// another user could write it with the library's own writer.
#ifndef TESTS_ROBUST_FORGEIMAGE_H_
#define TESTS_ROBUST_FORGEIMAGE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Common/BlockChecksums.h"
#include "Engine/CollectionImage.h"

// Makes image afresh (never replacing a file), giving it the identity of
// collection as stat shows it, a document named file recorded with count
// tokens and its file as unchanged since, and a document uri holding terms.
// False when it could not be made.
inline bool forgeImage(const std::string& collection, const std::string& image,
                       const std::string& file, UINT count,
                       const std::string& uri, std::vector<std::string> terms) {
  struct stat text, named;
  if (::stat(collection.c_str(), &text) != 0 ||
      ::stat(file.c_str(), &named) != 0) {
    return false;
  }
  const int fd =
      ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  bool written;
  {
    tImageWriter out(fd);
    const tPosting posting{1, 3};
    for (const std::string& term : terms)
      out.addTerm(term, &posting, 1, {0, 0});
    tDocFacts skipped;
    skipped.tokenCount = count;
    skipped.hashKnown = true;
    skipped.identityTrusted = true;
    skipped.file = tFileIdentity::of(named);
    // The norm its terms give it among the two documents, so that it is
    // answered as any other.
    const double weight = std::log(2.0) * (1 + std::log(3.0));
    out.addDocument(file, 0, skipped);
    out.addDocument(uri, weight * std::sqrt(terms.size()), tDocFacts());
    // The checksums of the collection's own bytes, as its writer records
    // them, so that a store would copy its lines.
    std::ifstream in(collection, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    BlockChecksums sums;
    sums.add(bytes.data(), bytes.size());
    written = out.finishBody() && out.writeHeader(text, {0, 0}, sums.finish());
  }
  return ::close(fd) == 0 && written;
}

#endif  // TESTS_ROBUST_FORGEIMAGE_H_
