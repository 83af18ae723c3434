#include "Engine/CollectionImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "Common/AtomicFile.h"
#include "Common/BufferedWriter.h"
#include "Engine/CollectionFile.h"

namespace {

constexpr char kMagic[8] = {'T', 'R', 'A', 'W', 'L', 'I', 'M', 'G'};
// Raised whenever the layout or the meaning of a field changes.
constexpr std::uint64_t kVersion = 1;
// Read back as another value on a machine of the other byte order.
constexpr std::uint64_t kByteOrder = 0x0102030405060708ull;

// Every field is a 64-bit word, so that the header has no padding and every
// section starts 8-byte aligned.
struct tHeader {
  char magic[8];
  std::uint64_t version;
  std::uint64_t byteOrder;
  // The text file the image was derived from, as stat saw it once stored.
  std::uint64_t textDevice;
  std::uint64_t textInode;
  std::uint64_t textSize;
  std::uint64_t textModifiedSeconds;
  std::uint64_t textModifiedNanoseconds;
  std::uint64_t textChangedSeconds;
  std::uint64_t textChangedNanoseconds;
  std::uint64_t numDocs;
  std::uint64_t numTerms;
  std::uint64_t numPostings;
  std::uint64_t numSlots;  // A power of two above numTerms.
  std::uint64_t uriBytes;
  std::uint64_t termBytes;
  std::uint64_t imageSize;
  std::uint64_t check;  // hashOf the bytes above.
};
static_assert(sizeof(tHeader) == 8 * 18);
static_assert(sizeof(tPosting) == 8);

// After the header, in this order:
//   uri offsets     numDocs + 1 words, into the URI bytes, the first 0
//   norms           numDocs doubles
//   slots           numSlots words: a term's hash in the high half, its
//                   index plus one in the low half, 0 when empty
//   term offsets    numTerms + 1 words, into the term bytes, the first 0
//   posting offsets numTerms + 1 words, into the postings, the first 0
//   postings        numPostings tPosting, each term's ascending by docID
//   URI bytes, then term bytes, each padded to a multiple of 8
struct tLayout {
  std::uint64_t uriOffsets, norms, slots, termOffsets, postingOffsets, postings,
      uris, terms, end;
};

std::uint64_t padded(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// The counts are bounded by the file's size before this is called, so none
// of the sums can wrap.
tLayout layoutOf(const tHeader& h) {
  tLayout at;
  at.uriOffsets = sizeof(tHeader);
  at.norms = at.uriOffsets + 8 * (h.numDocs + 1);
  at.slots = at.norms + 8 * h.numDocs;
  at.termOffsets = at.slots + 8 * h.numSlots;
  at.postingOffsets = at.termOffsets + 8 * (h.numTerms + 1);
  at.postings = at.postingOffsets + 8 * (h.numTerms + 1);
  at.uris = at.postings + 8 * h.numPostings;
  at.terms = at.uris + padded(h.uriBytes);
  at.end = at.terms + padded(h.termBytes);
  return at;
}

// Fixed for good within a format version, since the images one run writes
// are read by the next; eight bytes a step, as terms are short.
std::uint64_t hashOf(const void* data, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ n;
  const auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  };
  for (; n >= 8; n -= 8, bytes += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    mix(word);
  }
  std::uint64_t last = 0;
  std::memcpy(&last, bytes, n);
  mix(last);
  hash *= 0x94D049BB133111EBull;
  return hash ^ (hash >> 32);
}

std::uint64_t headerCheck(const tHeader& h) {
  return hashOf(&h, offsetof(tHeader, check));
}

void recordText(const struct stat& text, tHeader& h) {
  h.textDevice = static_cast<std::uint64_t>(text.st_dev);
  h.textInode = static_cast<std::uint64_t>(text.st_ino);
  h.textSize = static_cast<std::uint64_t>(text.st_size);
  h.textModifiedSeconds = static_cast<std::uint64_t>(text.st_mtim.tv_sec);
  h.textModifiedNanoseconds = static_cast<std::uint64_t>(text.st_mtim.tv_nsec);
  h.textChangedSeconds = static_cast<std::uint64_t>(text.st_ctim.tv_sec);
  h.textChangedNanoseconds = static_cast<std::uint64_t>(text.st_ctim.tv_nsec);
}

bool sameText(const struct stat& text, const tHeader& h) {
  tHeader now = h;
  recordText(text, now);
  return std::memcmp(&now, &h, sizeof h) == 0;
}

// At most three quarters full: short probes, and the table, which the store
// holds whole while it writes, stays small beside the collection.
std::uint64_t slotCountFor(std::uint64_t numTerms) {
  std::uint64_t n = 2;
  while (3 * n < 4 * numTerms + 4) n *= 2;
  return n;
}

void putWord(BufferedWriter& out, std::uint64_t word) {
  out.put(&word, sizeof word);
}

// Zeros up to the multiple of 8 after n bytes.
void pad(BufferedWriter& out, std::uint64_t n) {
  static const char zeros[8] = {};
  out.put(zeros, padded(n) - n);
}

bool writeImage(int fd, const tHeader& header, const std::vector<tDocURI>& docs,
                const std::vector<const tTermIndex::tEntry*>& terms,
                const std::vector<double>& norms) {
  BufferedWriter out(fd);
  out.put(&header, sizeof header);
  std::uint64_t offset = 0;
  putWord(out, offset);
  for (const tDocURI& uri : docs) putWord(out, offset += uri.size());
  if (!norms.empty()) out.put(norms.data(), norms.size() * sizeof(double));

  // Only the index plus one is kept while the table is built, and the hash
  // worked out again as it is written: the store holds the collection whole,
  // and the table at half the size keeps its peak down. The term counts are
  // below 2^32.
  const auto hashOfTerm = [&terms](std::size_t i) {
    const std::string_view term = terms[i]->term();
    return hashOf(term.data(), term.size());
  };
  std::vector<std::uint32_t> slots(header.numSlots, 0);
  const std::uint64_t mask = header.numSlots - 1;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    std::uint64_t at = hashOfTerm(i) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<std::uint32_t>(i + 1);
  }
  for (const std::uint32_t slot : slots) {
    putWord(out, slot == 0
                     ? 0
                     : (hashOfTerm(slot - 1) & 0xFFFFFFFF00000000ull) | slot);
  }

  offset = 0;
  putWord(out, offset);
  for (const auto* entry : terms) putWord(out, offset += entry->term().size());
  offset = 0;
  putWord(out, offset);
  for (const auto* entry : terms)
    putWord(out, offset += entry->postings.size());
  for (const auto* entry : terms) {
    if (!entry->postings.empty()) {
      out.put(&*entry->postings.begin(),
              entry->postings.size() * sizeof(tPosting));
    }
  }
  for (const tDocURI& uri : docs) out.put(uri.data(), uri.size());
  pad(out, header.uriBytes);
  for (const auto* entry : terms) {
    out.put(entry->term().data(), entry->term().size());
  }
  pad(out, header.termBytes);
  return out.finish();
}

}  // namespace

CollectionImage::~CollectionImage() { close(); }

std::string CollectionImage::pathFor(const std::string& textFile) {
  return textFile + ".img";
}

bool CollectionImage::write(const std::string& textFile,
                            const std::vector<tDocURI>& docs,
                            const tTermIndex& terms,
                            const std::vector<double>& norms) {
  const std::string path = pathFor(textFile);
  struct stat text;
  if (::stat(textFile.c_str(), &text) != 0 || !S_ISREG(text.st_mode) ||
      norms.size() != docs.size()) {
    ::unlink(path.c_str());
    return false;
  }
  const std::vector<const tTermIndex::tEntry*>& ordered = terms.inOrder();
  tHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kVersion;
  header.byteOrder = kByteOrder;
  recordText(text, header);
  header.numDocs = docs.size();
  header.numTerms = ordered.size();
  header.numSlots = slotCountFor(ordered.size());
  for (const tDocURI& uri : docs) header.uriBytes += uri.size();
  for (const auto* entry : ordered) {
    header.termBytes += entry->term().size();
    header.numPostings += entry->postings.size();
  }
  header.imageSize = layoutOf(header).end;
  header.check = headerCheck(header);
  const bool written = replaceFile(
      path, false,
      [&](int fd) { return writeImage(fd, header, docs, ordered, norms); },
      static_cast<mode_t>(text.st_mode & 07777));
  if (!written) ::unlink(path.c_str());
  return written;
}

bool CollectionImage::open(const std::string& textFile) {
  close();
  struct stat text;
  if (::stat(textFile.c_str(), &text) != 0 || !S_ISREG(text.st_mode)) {
    return false;
  }
  const int fd = ::open(pathFor(textFile).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  tHeader h;
  const bool readable =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) >= sizeof h &&
      ::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  const std::uint64_t size =
      readable ? static_cast<std::uint64_t>(info.st_size) : 0;
  // Bounded by the size first, so that the layout's sums cannot wrap.
  const bool sound =
      readable && std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 &&
      h.version == kVersion && h.byteOrder == kByteOrder &&
      h.check == headerCheck(h) && h.imageSize == size && sameText(text, h) &&
      h.numDocs <= 0xFFFFFFFFu && h.numTerms < 0xFFFFFFFFu &&
      h.numPostings <= size / 8 && h.numSlots <= size / 8 &&
      h.uriBytes <= size && h.termBytes <= size && h.numSlots > h.numTerms &&
      (h.numSlots & (h.numSlots - 1)) == 0 && layoutOf(h).end == size;
  void* mapped =
      sound ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (mapped == MAP_FAILED) return false;
  base = static_cast<const char*>(mapped);
  length = size;
  docCount = static_cast<UINT>(h.numDocs);
  termCount = static_cast<UINT>(h.numTerms);
  postingCount = h.numPostings;
  slotCount = h.numSlots;
  uriBytes = h.uriBytes;
  termBytes = h.termBytes;
  const tLayout at = layoutOf(h);
  uriOffsetsAt = at.uriOffsets;
  normsAt = at.norms;
  slotsAt = at.slots;
  termOffsetsAt = at.termOffsets;
  postingOffsetsAt = at.postingOffsets;
  postingsAt = at.postings;
  urisAt = at.uris;
  termsAt = at.terms;
  return true;
}

void CollectionImage::close() {
  if (base != nullptr) ::munmap(const_cast<char*>(base), length);
  base = nullptr;
  length = 0;
  docCount = termCount = 0;
  checked.clear();
}

std::uint64_t CollectionImage::word(std::uint64_t at,
                                    std::uint64_t index) const {
  std::uint64_t value;
  std::memcpy(&value, base + at + 8 * index, sizeof value);
  return value;
}

std::string_view CollectionImage::string(std::uint64_t offsetsAt,
                                         std::uint64_t bytesAt,
                                         std::uint64_t size,
                                         std::uint64_t index) const {
  const std::uint64_t from = word(offsetsAt, index);
  const std::uint64_t to = word(offsetsAt, index + 1);
  if (from > to || to > size) throw tFault{};
  return std::string_view(base + bytesAt + from, to - from);
}

tPostingList CollectionImage::postings(std::uint64_t index) const {
  const std::uint64_t first = word(postingOffsetsAt, index);
  const std::uint64_t last = word(postingOffsetsAt, index + 1);
  if (first > last || last > postingCount || last - first > 0xFFFFFFFFu) {
    throw tFault{};
  }
  const tPostingList list(
      reinterpret_cast<const tPosting*>(base + postingsAt) + first,
      static_cast<UINT>(last - first));
  bool any = false;
  UINT previous = 0;
  for (const tPosting& posting : list) {
    if (posting.docID >= docCount || posting.termCount == 0 ||
        (any && posting.docID <= previous)) {
      throw tFault{};
    }
    previous = posting.docID;
    any = true;
  }
  return list;
}

tPostingList CollectionImage::find(std::string_view term) const {
  const auto known = checked.find(std::string(term));
  if (known != checked.end()) return known->second;
  const std::uint64_t hash = hashOf(term.data(), term.size());
  const std::uint64_t mask = slotCount - 1;
  tPostingList found;
  // At most every slot once: an image without an empty slot must still end.
  for (std::uint64_t probe = 0, at = hash & mask; probe < slotCount;
       ++probe, at = (at + 1) & mask) {
    const std::uint64_t slot = word(slotsAt, at);
    if (slot == 0) break;
    if ((slot >> 32) != (hash >> 32)) continue;
    const std::uint64_t index = (slot & 0xFFFFFFFFu) - 1;
    if (index >= termCount) throw tFault{};
    if (string(termOffsetsAt, termsAt, termBytes, index) != term) continue;
    found = postings(index);
    break;
  }
  checked.emplace(std::string(term), found);
  return found;
}

void CollectionImage::release(std::uint64_t from, std::uint64_t to) const {
  const std::uint64_t page =
      static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  from = (from + page - 1) / page * page;
  to = to / page * page;
  if (from < to) {
    ::madvise(const_cast<char*>(base) + from, to - from, MADV_DONTNEED);
  }
}

bool CollectionImage::copyInto(std::vector<tDocURI>& docs,
                               tTermIndex& terms) const try {
  docs.reserve(docCount);
  for (UINT d = 0; d < docCount; ++d) {
    const std::string_view uri = string(uriOffsetsAt, urisAt, uriBytes, d);
    if (!isStorableURI(uri)) return false;
    docs.emplace_back(uri);
  }
  constexpr std::uint64_t kReleaseEvery = 16 << 20;
  std::uint64_t released = postingsAt;
  std::string_view previous;
  for (UINT t = 0; t < termCount; ++t) {
    const std::string_view term = string(termOffsetsAt, termsAt, termBytes, t);
    // Ascending without repeats, as the file holds them and as a store
    // writes them again.
    if (!isStorableTerm(term) || (t > 0 && !(previous < term))) return false;
    previous = term;
    const tPostingList list = postings(t);
    // Checked ascending: copied whole, in room for just these.
    terms.enter(term).assign(list.begin(), list.end());
    const std::uint64_t done = static_cast<std::uint64_t>(
        reinterpret_cast<const char*>(list.end()) - base);
    if (done - released >= kReleaseEvery) {
      release(released, done);
      released = done;
    }
  }
  return true;
} catch (const tFault&) {
  return false;
}

double CollectionImage::norm(UINT docID) const {
  if (docID >= docCount) throw tFault{};
  double value;
  std::memcpy(&value, base + normsAt + 8 * std::uint64_t{docID}, sizeof value);
  if (!std::isfinite(value) || value < 0) throw tFault{};
  return value;
}

std::string_view CollectionImage::uri(UINT docID) const {
  if (docID >= docCount) throw tFault{};
  return string(uriOffsetsAt, urisAt, uriBytes, docID);
}
