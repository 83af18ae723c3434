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
#include "Engine/ImageFixture.h"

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
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  std::vector<tImageTerm> held;
  for (const std::string& term : terms) held.push_back({term, {{1, 3}}});
  tDocFacts skipped;
  skipped.tokenCount = count;
  skipped.hashKnown = true;
  skipped.identityTrusted = true;
  skipped.file = tFileIdentity::of(named);
  // The checksums of the collection's own bytes, as its writer records
  // them, so that a store would copy its lines.
  return writeImage(collection, image, {file, uri}, held,
                    {skipped, tDocFacts()}, true);
}

#endif  // TESTS_ROBUST_FORGEIMAGE_H_
