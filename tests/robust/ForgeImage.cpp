// Writes an image that claims to mirror a collection its writer does not
// own, as another user could with the library's own writer: it gives the
// collection's identity as stat shows it, a document that names a file of
// the collection with a token count of the forger's choosing, recorded as
// unchanged since, and a document of the forger's own holding the terms.
//   trawl-forge-image COLLECTION IMAGE FILE COUNT URI TERM...
// IMAGE is made afresh (never replacing a file); exit status 1 when it
// cannot be.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Engine/CollectionImage.h"

int main(int argc, char* argv[]) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: trawl-forge-image COLLECTION IMAGE FILE COUNT URI "
                 "TERM...\n");
    return 2;
  }
  struct stat text, named;
  if (::stat(argv[1], &text) != 0 || ::stat(argv[3], &named) != 0) {
    std::perror("trawl-forge-image: stat");
    return 1;
  }
  const int fd = ::open(argv[2], O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::perror("trawl-forge-image: open");
    return 1;
  }
  std::vector<std::string> terms(argv + 6, argv + argc);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  tImageWriter out(fd);
  const tPosting posting{1, 3};
  for (const std::string& term : terms) {
    out.addTerm(term, &posting, 1, {0, 0});
  }
  tDocFacts skipped;
  skipped.tokenCount = static_cast<UINT>(std::stoul(argv[4]));
  skipped.hashKnown = true;
  skipped.identityUsable = true;
  skipped.file = tFileIdentity::of(named);
  // The norm its terms give it among the two documents, so that it is
  // answered as any other.
  const double weight = std::log(2.0) * (1 + std::log(3.0));
  out.addDocument(argv[3], 0, skipped);
  out.addDocument(argv[5], weight * std::sqrt(terms.size()), tDocFacts());
  const bool written = out.finishBody() && out.writeHeader(text, {0, 0});
  if (::close(fd) != 0 || !written) {
    std::fprintf(stderr, "trawl-forge-image: write failed\n");
    return 1;
  }
  return 0;
}
