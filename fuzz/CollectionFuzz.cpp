// Arbitrary bytes as a collection file. The reader must never crash, hang or
// reserve memory out of proportion to the input (run with -rss_limit_mb and
// -malloc_limit_mb); whatever it accepts, written and read again, is the same
// collection, and writing that gives the same bytes again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/CollectionFile.h"
#include "Engine/TermIndex.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "CollectionFuzz: %s\n", what);
  std::abort();
}

// An in-memory file holding size bytes of data, positioned at its start.
int memoryFile(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("collection", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create failed");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    check(put > 0, "write to the memory file failed");
    done += static_cast<std::size_t>(put);
  }
  check(::lseek(fd, 0, SEEK_SET) == 0, "lseek failed");
  return fd;
}

std::string contents(int fd) {
  check(::lseek(fd, 0, SEEK_SET) == 0, "lseek failed");
  std::string text;
  char block[65536];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) > 0) {
    text.append(block, static_cast<std::size_t>(got));
  }
  check(got == 0, "read of the memory file failed");
  return text;
}

bool sameTerms(const tTermIndex& a, const tTermIndex& b) {
  const auto& left = a.inOrder();
  const auto& right = b.inOrder();
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i]->term() != right[i]->term()) return false;
    const tPostings& x = left[i]->postings;
    const tPostings& y = right[i]->postings;
    if (x.size() != y.size()) return false;
    for (auto p = x.begin(), q = y.begin(); p != x.end(); ++p, ++q) {
      if (p->docID != q->docID || p->termCount != q->termCount) return false;
    }
  }
  return true;
}

// The collection written to a fresh memory file, and that file.
int written(const std::vector<tDocURI>& docs, const tTermIndex& terms) {
  const int fd = memoryFile(nullptr, 0);
  check(writeCollection(fd, docs, terms), "writeCollection failed");
  check(::lseek(fd, 0, SEEK_SET) == 0, "lseek failed");
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<tDocURI> docs;
  tTermIndex terms;
  const int in = memoryFile(data, size);
  const bool loaded = readCollection(in, docs, terms);
  ::close(in);
  if (!loaded) return 0;

  // What was accepted keeps the invariants the rest of the engine relies on.
  for (const tTermIndex::tEntry* entry : terms.inOrder()) {
    check(!entry->term().empty() && entry->term()[0] != '#', "bad term loaded");
    for (const tPosting& posting : entry->postings) {
      check(posting.docID < docs.size(), "docID not below N loaded");
      check(posting.termCount > 0, "termCount 0 loaded");
    }
  }

  const int first = written(docs, terms);
  std::vector<tDocURI> docsAgain;
  tTermIndex termsAgain;
  check(readCollection(first, docsAgain, termsAgain),
        "a stored collection does not load");
  check(docsAgain == docs, "URIs changed by a store and a load");
  check(sameTerms(terms, termsAgain), "terms changed by a store and a load");
  const std::string bytes = contents(first);
  ::close(first);

  const int second = written(docsAgain, termsAgain);
  check(contents(second) == bytes, "storing again gave other bytes");
  ::close(second);
  return 0;
}
