// Arbitrary bytes as a collection's image, believed whatever its checksums
// and whatever text file it claims to mirror (a fuzzing build of the
// library): every reader must stay within the image and within reason,
// faulting rather than crashing, hanging or reserving memory out of
// proportion (run with -rss_limit_mb and -malloc_limit_mb). Loads, reads
// what queries read, indexes and stores through the engine, which falls
// back to the text file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/CollectionImage.h"
#include "Engine/SearchEngine.h"
#include "Matchers/AnyMatcher.h"
#include "Rerankers/TFIDFReranker.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "ImageFuzz: %s\n", what);
  std::abort();
}

// A directory holding a small collection file, made once; in memory where
// it can be, since every store syncs.
const std::string& directory() {
  static const std::string made = [] {
    char inMemory[] = "/dev/shm/trawl-image-fuzz-XXXXXX";
    char onDisk[] = "/tmp/trawl-image-fuzz-XXXXXX";
    std::string dir;
    if (::mkdtemp(inMemory) != nullptr) {
      dir = inMemory;
    } else {
      check(::mkdtemp(onDisk) != nullptr, "mkdtemp failed");
      dir = onDisk;
    }
    std::ofstream(dir + "/c.col")
        << "# docID2URI mapping: size, URI1, URI2, ...\n2\na.txt\nb.txt\n"
           "# termByDoc map size\n3\n# termByDoc map: <term> <numDocsPerTerm>"
           " docID1 termCount1 docID2 termCount2, ... \nmodel 1 0 2 \n"
           "space 2 0 1 1 1 \nvector 1 1 3 \n# EOF line (do not remove)\n"
           "-EOF-\n";
    return dir;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string& dir = directory();
  const std::string col = dir + "/c.col";
  {
    std::ofstream image(CollectionImage::pathFor(col), std::ios::binary);
    image.write(reinterpret_cast<const char*>(data),
                static_cast<std::streamsize>(size));
  }
  WordTokenizer tokenizer;
  AnyMatcher matcher(100);
  TFIDFReranker reranker;
  SearchEngine engine(&tokenizer, &matcher, &reranker);
  SearchEngine::publish(&engine);
  // What a query reads, short of the cosines: norms from such an image
  // may be any, and a cosine past 1 is an assertion, not a fault.
  const auto readAll = [&engine] {
    for (const char* term : {"model", "space", "vector", "new", "absent"}) {
      const tPostingList postings = engine.postingsOf(term);
      std::vector<UINT> docIDs;
      for (const tPosting& posting : postings) {
        check(posting.docID < engine.numDocs(), "docID not below N");
        check(docIDs.empty() || docIDs.back() < posting.docID,
              "postings out of order");
        check(posting.termCount > 0, "termCount 0");
        docIDs.push_back(posting.docID);
      }
      engine.docNorms(docIDs);
      for (const UINT docID : docIDs) engine.documentURI(docID);
    }
  };
  if (engine.load(col)) {
    readAll();
    std::istringstream text("vector words new");
    engine.index(text, "a.txt");
    readAll();
    if (engine.store(dir + "/again.col")) readAll();
  }
  SearchEngine::publish(nullptr);
  return 0;
}
