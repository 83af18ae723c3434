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
// order by one more, the same bytes as one thread writes. Where there is
// an image, as many threads again make every document's list, and count
// its tokens, each for a range of documents, run after run. The caller's
// thread only gathers the terms. Memory is bounded by the runs in flight:
// a few per thread, and a few hundred thousand postings.
class tWholeStore {
 public:
  // threads formatting, for a collection of numDocs documents, into text
  // and, where not null, img, filling then lists and tokens (numDocs each,
  // tokens 0); the writers, lists and tokens stay the caller's, and must
  // outlive this.
  tWholeStore(unsigned threads, UINT numDocs, tCollectionWriter& text,
              tImageWriter* img, std::vector<tImageWriter::tList>& lists,
              std::vector<UINT>& tokens);
  tWholeStore(const tWholeStore&) = delete;
  tWholeStore& operator=(const tWholeStore&) = delete;
  // Stops the threads, whatever was written.
  ~tWholeStore();

  // The next term in ascending byte order, its identity one more than the
  // one before (the first's 0), its block the identity over
  // image::kTermsPerBlock. Its postings are copied unless lasting: then
  // they, and term, must stay as they are until finish().
  void add(std::string_view term, const tPosting* first, UINT n, bool lasting);
  // Waits until every term is written and listed. Rethrows what a thread
  // threw, here or at an add().
  void finish();

 private:
  struct tChunk;
  void stop();
  void submit();
  // Writes each run in flight once it is made and listed, in order.
  void write();
  void writeRun(const tChunk& chunk);
  void writeDirect(const tChunk& chunk);
  void work();
  // Makes chunk's lines and blocks, each block in block first.
  void make(tChunk& chunk, tLineFormatter& lines, tBlockEncoder& blocks,
            std::string& block);
  // Lists the documents from first up to end, run after run.
  void list(UINT first, UINT end);
  void list(const tChunk& chunk, UINT first, UINT end);

  const UINT docs;
  tCollectionWriter& text;
  tImageWriter* const img;
  std::vector<tImageWriter::tList>& lists;
  std::vector<UINT>& tokens;
  const unsigned listers;  // Threads making lists.
  const std::size_t mostInFlight;
  // This thread's, apart from what the others read for every term.
  alignas(64) UINT nextID = 0;
  std::unique_ptr<tChunk> filling;

  alignas(64) std::mutex lock;
  // A run to make or list, or stopping; a run made or listed; one
  // written, or a failure.
  std::condition_variable workToDo, madeOne, written;
  std::deque<std::unique_ptr<tChunk>> inFlight;  // Oldest first.
  std::vector<std::unique_ptr<tChunk>> spare;    // Written.
  std::exception_ptr failed;                     // The first thrown.
  std::size_t postingsInFlight = 0;
  std::uint64_t submitted = 0;  // Runs, and of them those written:
  std::uint64_t runsWritten = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
  // The thread that writes: what it encodes itself.
  alignas(64) tBlockEncoder directBlocks;
  std::string directBlock;
};

#endif  // ENGINE_WHOLESTORE_H_
