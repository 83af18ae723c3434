// A whole store's term lines and term blocks, made on several threads.
#ifndef ENGINE_WHOLESTORE_H_
#define ENGINE_WHOLESTORE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/CollectionFile.h"
#include "Engine/CollectionImage.h"
#include "Engine/ImageWriter.h"
#include "Engine/PostingList.h"

// The term lines of the text file, and the term blocks of the image, of a
// store that writes every term: runs of whole blocks of terms are formatted
// and encoded on threads of their own, and written in the collection's
// order, the same bytes as one thread writes. Memory is bounded by the
// runs in flight, a few per thread.
class tWholeStore {
 public:
  // threads formatting, for a collection of numDocs documents, into text
  // and, where not null, img; the writers stay the caller's, and must
  // outlive this.
  tWholeStore(unsigned threads, UINT numDocs, tCollectionWriter& text,
              tImageWriter* img);
  tWholeStore(const tWholeStore&) = delete;
  tWholeStore& operator=(const tWholeStore&) = delete;
  // Stops the threads, whatever was written.
  ~tWholeStore();

  // The next term in ascending byte order, its identity one more than the
  // one before (the first's 0), its block the identity over
  // image::kTermsPerBlock. Its postings are copied unless lasting: then
  // they, and term, must stay as they are until finish().
  void add(std::string_view term, const tPosting* first, UINT n, bool lasting);
  // Writes what is left. Rethrows what a thread formatting threw.
  void finish();

 private:
  struct tChunk;
  void submit();
  // Writes the oldest run in flight once it is made.
  void writeOldest();
  void work();
  void make(tChunk& chunk, tLineFormatter& lines, tBlockEncoder& blocks);

  const UINT docs;
  tCollectionWriter& text;
  tImageWriter* const img;
  const std::size_t mostInFlight;
  UINT nextID = 0;
  std::unique_ptr<tChunk> filling;

  std::mutex lock;
  std::condition_variable workToDo, madeOne;
  std::deque<std::unique_ptr<tChunk>> inFlight;  // Oldest first.
  bool stopping = false;
  std::vector<std::thread> threads;
};

#endif  // ENGINE_WHOLESTORE_H_
