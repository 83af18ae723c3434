/*
 * Writes a collection's image front to back: term blocks, document lists, then tables, over a
 * blank header that is filled in last. Blocks and lists go straight to the output and carry their
 * own hashes; from the block table on, bytes pass through a page buffer that yields a checksum per
 * page. Calls must follow the layout: blocks, lists, frequencies, blocks of terms, documents,
 * finishBody(), writeHeader(). The first call of a stage notes its offset, which also marks the
 * stage before as closed. A failed copy is remembered and told by finishBody().
 */
#include "Engine/ImageWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "Common/BlockChecksums.h"
#include "Engine/ImageFormat.h"

using image::kHeaderSize;
using image::kPageSize;

// Kept from finishBody(), which fills in the places of the body, to writeHeader(), which adds the
// text file's fields and the check.
struct tHeaderFields {
  image::tHeader fields;
};

namespace {

void appendNumber(std::string& to, std::uint64_t value) {
  char bytes[image::kMostNumberBytes];
  to.append(bytes, image::putNumber(bytes, value));
}

}  // namespace

tImageWriter::tImageWriter(int fd)
    : descriptor(fd),
      out(fd, true),
      offset(kHeaderSize),
      page(new char[kPageSize]) {
  // Written again by writeHeader(), once every field is known.
  const image::tHeader blank{};
  // Takes up the header's 248 bytes, which offset already counts from its start at kHeaderSize.
  out.put(&blank, sizeof blank);
}

// Defined here, where tHeaderFields is complete, as deleting the header requires.
tImageWriter::~tImageWriter() = default;

// Goes around the page buffer, so it must not be used once put() holds bytes of a page: these
// would land ahead of them.
void tImageWriter::putRaw(const void* data, std::size_t n) {
  out.put(data, n);
  offset += n;
}

void tImageWriter::copyRaw(int from, std::uint64_t at, std::uint64_t n) {
  if (n == 0) return;
  // offset moves on even when the copy fails, so later places stay consistent; finishBody() then
  // returns false.
  if (!out.copy(from, at, n)) copied = false;
  offset += n;
}

// offset counts the bytes at once, though some may wait in the page. With 1000 bytes waiting, a
// put of 32 adds 24, hashes and sends the full page, and leaves 8 in the next.
void tImageWriter::put(const void* data, std::size_t n) {
  const char* from = static_cast<const char*>(data);
  offset += n;
  while (n > 0) {
    const std::size_t part = std::min(n, kPageSize - inPage);
    std::memcpy(page.get() + inPage, from, part);
    inPage += part;
    from += part;
    n -= part;
    if (inPage == kPageSize) {
      checks.push_back(image::hashOf(page.get(), kPageSize));
      out.put(page.get(), kPageSize);
      inPage = 0;
    }
  }
}

void tBlockEncoder::beginBlock(UINT id) {
  assert(inBlock == 0);
  blockID = id;
  // With no term before it, a block's first term is written whole, so the block can be decoded
  // without its neighbour.
  previous.clear();
  entries.clear();
  ids.clear();
  starts.clear();
  lists.clear();
}

void tBlockEncoder::addTerm(std::string_view term, UINT termID,
                            const tPosting* first, UINT n, tLine line) {
  // The list is encoded before the entry, because the entry may have to give the list's length in
  // bytes.
  const std::size_t before = lists.size();
  appendPostings(first, n, nullptr);
  addEntry(term, termID, n, lists.size() - before, line);
}

// Takes a list already in the encoding of appendPostings(), its first docID as it is; n must be
// its number of postings, since that decides whether the entry gives a length.
void tBlockEncoder::addEncodedTerm(std::string_view term, UINT termID, UINT n,
                                   std::string_view encoded, tLine line) {
  lists.append(encoded);
  addEntry(term, termID, n, encoded.size(), line);
}

// Encodes n postings onto the lists; after, when not null, is the docID the first gap counts from,
// so that a list can be continued. DocIDs must ascend strictly. Without after, docID 5 with count
// 1 and docID 9 with count 3 give 10, then 7 and 1: gaps 5 and 3 shifted, the second flagged, and
// 3 less 2.
void tBlockEncoder::appendPostings(const tPosting* first, UINT n,
                                   const UINT* after) {
  const std::size_t before = lists.size();
  // Room for the longest list first, then its bytes through a pointer: a
  // posting takes at most ten, five for a 32-bit gap with its flag and five
  // for a count. A capacity check per byte took 3.2% of an indexing run of
  // the 3,000-file tree (perf), where the loop now takes 1.2% in all.
  lists.resize(before + std::size_t{n} * 10);
  char* at = lists.data() + before;
  for (UINT i = 0; i < n; ++i) {
    const std::uint64_t gap = i > 0 ? first[i].docID - first[i - 1].docID - 1
                              : after != nullptr ? first[i].docID - *after - 1
                                                 : first[i].docID;
    const bool more = first[i].termCount > 1;
    at = image::putNumber(at, (gap << 1) | (more ? 1 : 0));
    if (more) at = image::putNumber(at, first[i].termCount - 2);
  }
  // Cuts off the room left over. Until here at points into the string, so nothing in the loop may
  // make it grow.
  lists.resize(static_cast<std::size_t>(at - lists.data()));
}

// Front-codes the term against the one before: "compute" after "compare" is stored as 4, 3 and
// "ute". Its list must already be in lists.
void tBlockEncoder::addEntry(std::string_view term, UINT termID, UINT n,
                             std::size_t listBytes, tLine line) {
  // A block keeps one start and one length for all its text lines, so each line must begin where
  // the last one ended.
  if (inBlock == 0) blockLines = {line.at, 0};
  assert(line.at == blockLines.at + blockLines.bytes);
  blockLines.bytes += line.bytes;
  std::size_t shared = 0;
  const std::size_t most = std::min(previous.size(), term.size());
  while (shared < most && previous[shared] == term[shared]) ++shared;
  starts.push_back(entries.size());
  ids.push_back(termID);
  appendNumber(entries, shared);
  appendNumber(entries, term.size() - shared);
  entries.append(term.substr(shared));
  // A short list tells its own end; the number of postings is the term
  // table's.
  if (n >= image::kShortList) appendNumber(entries, listBytes);
  previous.assign(term);
  ++inBlock;
}

// Joins identities, entries and lists into one block and describes it in info. An empty block
// returns false and leaves both outputs as they were.
bool tBlockEncoder::endBlock(std::string& bytes,
                             CollectionImage::tBlock& info) {
  if (inBlock == 0) return false;
  // Terms stored together in a whole store have one identity after another:
  // the block gives the first, its entries none.
  bool oneAfterAnother = true;
  // A block of one term counts as a run too.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    oneAfterAnother = oneAfterAnother && ids[i] == ids[0] + i;
  }
  // Else their identities, given in ascending order as steps, mostly of
  // one (those stored by one run follow one another), each entry its rank
  // among them.
  given.clear();
  // Identities 9, 4, 5 sort to 4, 5, 9: the ranks in entry order are 2, 0, 1 and the steps 4, 0,
  // 3. Identities must differ, as a step is stored less one.
  if (!oneAfterAnother) {
    sorted.clear();
    for (std::size_t i = 0; i < ids.size(); ++i) sorted.emplace_back(ids[i], i);
    std::sort(sorted.begin(), sorted.end());
    given.assign(ids.size(), '\0');
    for (std::size_t r = 0; r < sorted.size(); ++r) {
      given[sorted[r].second] = static_cast<char>(r);
    }
    for (std::size_t r = 0; r < sorted.size(); ++r) {
      appendNumber(given, r == 0 ? sorted[r].first
                                 : sorted[r].first - sorted[r - 1].first - 1);
    }
  }
  bytes.clear();
  appendNumber(bytes, inBlock);
  // Leaves out the lists, so that a reader learns where they start.
  appendNumber(bytes, given.size() + entries.size());
  // One is added so that a run starting at identity 0 is told apart from the 0 that means no run.
  appendNumber(bytes, oneAfterAnother ? std::uint64_t{ids[0]} + 1 : 0);
  if (!oneAfterAnother) appendNumber(bytes, given.size());
  bytes.append(given);
  static_assert(image::kMostTermsPerBlock + image::kTermsPerBlock <= 256,
                "a rank takes a byte");
  // The place in the image is not known yet; putBlock() sets it.
  info = CollectionImage::tBlock();
  info.lines = blockLines;
  info.id = blockID;
  info.terms = inBlock;
  // One hash over the three parts, as a reader checks the block whole.
  bytes.append(entries).append(lists);
  info.bytes = bytes.size();
  info.check = image::hashOf(bytes.data(), bytes.size());
  inBlock = 0;
  return true;
}

void tImageWriter::beginBlock(UINT id) {
  // listsAt stays 0 until the first list call, and offset is never below the header's size, so 0
  // means blocks may still be added.
  assert(listsAt == 0);
  block.beginBlock(id);
}

void tImageWriter::endBlock() {
  CollectionImage::tBlock b;
  // The base is 0 because lines given through this writer's own encoder are already placed in the
  // text file.
  if (block.endBlock(blockBytes, b)) putBlock(blockBytes, b, 0);
}

// Adds a finished block, perhaps from another encoder that counted its lines from elsewhere: lines
// at 300 with a textBase of 5000 end up at 5300. The bytes and their hash hold no place, so they
// need no change.
void tImageWriter::putBlock(std::string_view bytes, CollectionImage::tBlock b,
                            std::uint64_t textBase) {
  assert(block.termsInBlock() == 0 && listsAt == 0);
  b.imageAt = offset;
  b.lines.at += textBase;
  putRaw(bytes.data(), bytes.size());
  termCount += b.terms;
  blocks.push_back(b);
}

// Copies n blocks in one go, so they must lie back to back in from, in the order given. Identities
// and hashes carry over; places in the image and the text are worked out anew.
void tImageWriter::copyBlocks(int from, const CollectionImage::tBlock* first,
                              std::size_t n, std::uint64_t textAt) {
  assert(block.termsInBlock() == 0 && listsAt == 0);
  if (n == 0) return;
  const std::uint64_t at = first->imageAt;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    CollectionImage::tBlock b = first[i];
    // offset does not move until copyRaw() below, hence the running sum.
    b.imageAt = offset + bytes;
    b.lines.at = textAt;
    textAt += b.lines.bytes;
    bytes += b.bytes;
    termCount += b.terms;
    blocks.push_back(b);
  }
  copyRaw(from, at, bytes);
}

// Appends one term as its step from the one before. After identity 2, identity 5 with count 1
// gives 6; then identity 2 with count 4 gives 1, 3, 2: flag, step back, count less 2.
void tImageWriter::tList::add(UINT termID, UINT count) {
  char coded[3 * image::kMostNumberBytes];
  // Signed, since a term later in byte order may have a lower identity.
  const std::int64_t step = static_cast<std::int64_t>(termID) - previous;
  const std::uint64_t more = count > 1 ? 1 : 0;
  char* end;
  // Most steps are forward, all of them where the terms were stored
  // together: they cost no sign. The rest are flagged by a step of 0.
  if (step > 0) {
    end = image::putNumber(coded, static_cast<std::uint64_t>(step) << 1 | more);
  } else {
    // A forward step makes a first number of at least 2, so 0 or 1 here can mean nothing else.
    // Identity 0 at the head of a list also comes this way.
    end = image::putNumber(coded, more);
    end = image::putNumber(end, static_cast<std::uint64_t>(-step));
  }
  if (count > 1) end = image::putNumber(end, count - 2);
  bytes.append(coded, end);
  previous = termID;
  ++terms;
}

// Lists are matched to documents by order alone, so each document needs one, even if empty, in
// docID order.
void tImageWriter::addList(const tList& made) {
  if (listsAt == 0) listsAt = offset;
  CollectionImage::tList l;
  l.at = offset;
  l.bytes = made.bytes.size();
  l.check = image::hashOf(made.bytes.data(), made.bytes.size());
  l.terms = made.terms;
  putRaw(made.bytes.data(), made.bytes.size());
  docLists.push_back(l);
}

void tImageWriter::copyLists(int from, const CollectionImage::tList* first,
                             std::size_t n) {
  // Closes the blocks even when there is nothing to copy.
  if (listsAt == 0) listsAt = offset;
  if (n == 0) return;
  const std::uint64_t at = first->at;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    CollectionImage::tList l = first[i];
    l.at = offset + bytes;
    bytes += l.bytes;
    docLists.push_back(l);
  }
  // As with blocks, one copy covers them all, so the lists must be adjacent in from.
  copyRaw(from, at, bytes);
}

// Called by the later stages, but does its work once. Pages are counted from here, not from the
// start of the image.
void tImageWriter::startTables() {
  if (tablesAt != 0) return;
  if (listsAt == 0) listsAt = offset;
  tablesAt = offset;
  for (const CollectionImage::tBlock& b : blocks) {
    // The last word holds the identity in its low half and the term count in its high half.
    const std::uint64_t row[image::kBlockWords] = {
        b.imageAt, b.lines.at, b.check, b.id | (std::uint64_t{b.terms} << 32)};
    put(row, sizeof row);
  }
  // Each block's place, by its identity.
  std::vector<std::uint32_t> places(blocks.size() + (blocks.size() & 1), 0);
  for (std::size_t p = 0; p < blocks.size(); ++p) {
    // Guards the write into places; an identity out of range makes finishBody() return false.
    if (blocks[p].id < blocks.size()) {
      places[blocks[p].id] = static_cast<std::uint32_t>(p);
    } else {
      copied = false;  // Identities are 0 to the number of blocks.
    }
  }
  put(places.data(), places.size() * 4);
  termTableAt = offset;
}

// Each word holds a term's document frequency in its low half and its block's identity in its high
// half, which addBlocksOfTerms() takes.
void tImageWriter::addFrequencies(const std::uint64_t* words, std::size_t n) {
  startTables();
  assert(!frequenciesEnded);
  // Gathered a stretch at a time: a put per entry took half the user CPU
  // of a store of one file on the kernel sources.
  char packed[image::kFrequencyBytes * 1024];
  for (std::size_t done = 0; done < n;) {
    const std::size_t part = std::min<std::size_t>(n - done, 1024);
    for (std::size_t i = 0; i < part; ++i) {
      const auto df = static_cast<std::uint32_t>(words[done + i] & 0xFFFFFFFFu);
      std::memcpy(packed + image::kFrequencyBytes * i, &df, sizeof df);
    }
    put(packed, image::kFrequencyBytes * part);
    done += part;
  }
  termWords += n;
}

// n counts terms, not bytes; they must already be packed as in the table.
void tImageWriter::addPackedFrequencies(const char* bytes, std::size_t n) {
  startTables();
  assert(!frequenciesEnded);
  put(bytes, image::kFrequencyBytes * n);
  termWords += n;
}

void tImageWriter::addPackedBlocksOfTerms(const char* bytes, std::size_t n) {
  // Adds no entry, but pads the frequencies if that is still to be done.
  addBlocksOfTerms(nullptr, 0);
  put(bytes, image::kBlockOfTermBytes * n);
  blocksOfTerms += n;
}

// The first call ends the frequencies, so all of them must be in by then. Three take 12 bytes and
// are padded with 4 zeros.
void tImageWriter::addBlocksOfTerms(const std::uint64_t* words, std::size_t n) {
  if (!frequenciesEnded) {
    const char zeros[8] = {};
    put(zeros, image::frequenciesBytes(termWords) -
                   image::kFrequencyBytes * termWords);
    frequenciesEnded = true;
  }
  char packed[image::kBlockOfTermBytes * 1024];
  for (std::size_t done = 0; done < n;) {
    const std::size_t part = std::min<std::size_t>(n - done, 1024);
    for (std::size_t i = 0; i < part; ++i) {
      const std::uint64_t id = words[done + i] >> 32;
      // Takes the word's first three bytes, the low ones on a little-endian machine; kMostBlocks
      // keeps identities within them.
      std::memcpy(packed + image::kBlockOfTermBytes * i, &id,
                  image::kBlockOfTermBytes);
    }
    put(packed, image::kBlockOfTermBytes * part);
    done += part;
  }
  blocksOfTerms += n;
}

void tImageWriter::endTermTable() {
  startTables();
  // docsAt marks the table as ended, so addDocument() can call this each time.
  if (docsAt != 0) return;
  addBlocksOfTerms(nullptr, 0);
  // Expects as many blocks of terms as frequencies. For three terms the table is 16 + 16 bytes, 25
  // of them written, so 7 remain.
  const std::uint64_t pad =
      image::termTableBytes(termWords) - (offset - termTableAt);
  const char zeros[8] = {};
  put(zeros, pad);
  docsAt = offset;
}

void tImageWriter::addDocument(std::string_view uri, const tDocFacts& facts) {
  endTermTable();
  // A document without a list gets an empty one here, and finishBody() then finds the counts
  // unequal.
  const CollectionImage::tList l = docCount < docLists.size()
                                       ? docLists[docCount]
                                       : CollectionImage::tList{};
  ++docCount;
  // Comes before the record, which stores the end of this URI: URIs of 10 and 12 bytes give 10 and
  // 22. The bytes themselves wait for finishBody().
  uris.append(uri);
  uriHashes.push_back(image::hashOf(uri.data(), uri.size()));
  // Nanoseconds take 30 bits, change times in seconds 34 (to the year
  // 2514), token counts 32.
  const std::uint64_t record[image::kWordsPerDoc] = {
      uris.size(),
      l.at,
      l.bytes,
      l.check,
      l.terms,
      facts.tokenCount | (facts.file.modifiedNanoseconds << 32) |
          (facts.hashKnown ? 1ull << 62 : 0) |
          (facts.identityTrusted ? 1ull << 63 : 0),
      facts.contentHash[0],
      facts.contentHash[1],
      facts.stopWordsHash,
      facts.file.device,
      facts.file.inode,
      facts.file.size,
      facts.file.modifiedSeconds,
      facts.file.changedSeconds | (facts.file.changedNanoseconds << 34),
      facts.chainVersion};
  put(record, sizeof record);
}

// Writes what follows the documents and fills in the header without writing it. False tells of a
// failure in any earlier step that was put off until now.
bool tImageWriter::finishBody() {
  endTermTable();
  header = std::make_unique<tHeaderFields>();
  image::tHeader& h = header->fields;
  std::memcpy(h.magic, image::kMagic, sizeof image::kMagic);
  h.version = image::kVersion;
  h.byteOrder = image::kByteOrder;
  h.weighting = image::kWeighting;
  h.numDocs = docCount;
  h.numTerms = termWords;
  h.numBlocks = blocks.size();
  h.listsAt = listsAt;
  h.blockTableAt = tablesAt;
  h.placesAt = tablesAt + 8 * image::kBlockWords * blocks.size();
  h.termTableAt = termTableAt;
  h.docsAt = docsAt;
  h.urisAt = offset;
  put(uris.data(), uris.size());
  h.uriBytes = uris.size();
  h.slotsAt = offset;
  // Ten documents get 16 slots; there is always an empty one, which ends the probe below.
  h.numSlots = image::slotCountFor(h.numDocs);
  {
    std::vector<std::uint64_t> slots(h.numSlots, 0);
    const std::uint64_t mask = h.numSlots - 1;
    for (std::size_t d = 0; d < uriHashes.size(); ++d) {
      // The hash's low bits choose the slot; its high half is stored beside the docID, which is
      // raised by one so that document 0 does not look empty.
      std::uint64_t at = uriHashes[d] & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = (uriHashes[d] & 0xFFFFFFFF00000000ull) | (d + 1);
    }
    put(slots.data(), slots.size() * 8);
  }
  h.checksAt = offset;
  // The last page may be short, and its hash covers just the bytes it has.
  if (inPage > 0) {
    checks.push_back(image::hashOf(page.get(), inPage));
    out.put(page.get(), inPage);
    inPage = 0;
  }
  // Bypasses put(), as the checksums are not part of any page.
  out.put(checks.data(), checks.size() * 8);
  h.imageSize = h.checksAt + 8 * checks.size();
  // Every term its block, every document its list, each identity once.
  return out.finish() && copied && docLists.size() == docCount &&
         termWords == termCount && blocksOfTerms == termWords &&
         blocks.size() < image::kMostBlocks;
}

// Call once, after finishBody() and when the text file is complete: it adds the text checks' size
// to imageSize.
bool tImageWriter::writeHeader(const struct stat& text, tLine uriLines,
                               std::uint64_t termsEnd,
                               const std::vector<std::uint64_t>& textChecks) {
  assert(header != nullptr);
  image::tHeader& h = header->fields;
  const tFileIdentity id = tFileIdentity::of(text);
  static_assert(sizeof id == sizeof h.text);
  std::memcpy(h.text, &id, sizeof id);
  h.textURIsAt = uriLines.at;
  h.textURIsEnd = uriLines.at + uriLines.bytes;
  h.textTermsEnd = termsEnd;
  // The checksums must cover the text file at exactly the size in its status.
  if (textChecks.size() !=
      BlockChecksums::blocksFor(static_cast<std::uint64_t>(text.st_size))) {
    return false;
  }
  const std::size_t checkBytes = 8 * textChecks.size();
  h.textChecksAt = h.imageSize;
  h.textChecksCheck = image::hashOf(textChecks.data(), checkBytes);
  h.imageSize += checkBytes;
  // Must come after all other fields are set, as it covers them.
  h.check = image::hashOf(&h, offsetof(image::tHeader, check));
  // The header goes last: if the checksums cannot be written, the blank one stays.
  return (checkBytes == 0 || ::pwrite(descriptor, textChecks.data(), checkBytes,
                                      static_cast<off_t>(h.textChecksAt)) ==
                                 static_cast<ssize_t>(checkBytes)) &&
         ::pwrite(descriptor, &h, sizeof h, 0) ==
             static_cast<ssize_t>(sizeof h);
}
