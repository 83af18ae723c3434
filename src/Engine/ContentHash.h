// The one hash of a document's bytes: what a run compares a file by.
#ifndef ENGINE_CONTENTHASH_H_
#define ENGINE_CONTENTHASH_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Common/InputFile.h"

struct XXH3_state_s;

// XXH3-128 of bytes given in order, in pieces of any size: the same bits
// however they are cut. As an InputFile's observer, it hashes exactly what
// the file's stream reads.
class tContentHash : public InputFile::tObserver {
 public:
  tContentHash();
  // Starts over, as of no bytes.
  void reset();
  void add(const char* bytes, std::size_t n);
  void read(const char* bytes, std::size_t n) override { add(bytes, n); }
  // The hash of every byte added since the last reset.
  void value(std::uint64_t (&hash)[2]) const;

  // Starts over with the whole file at fd, read with pread from its
  // start, its offset left where it was, and ended where InputFile's
  // stream ends it: size is the file's size in the status taken when it
  // was opened. buffer is reused between calls. False on a read error.
  bool hashFile(int fd, off_t size, std::vector<char>& buffer);

 private:
  std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s*)> state;
};

#endif  // ENGINE_CONTENTHASH_H_
