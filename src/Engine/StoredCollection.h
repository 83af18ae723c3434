// What the collection file holds, as read by this run: from its image where
// one is trusted, else from the text file.
#ifndef ENGINE_STOREDCOLLECTION_H_
#define ENGINE_STOREDCOLLECTION_H_

#include <sys/stat.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/CollectionFile.h"
#include "Engine/CollectionImage.h"
#include "Engine/PostingList.h"
#include "Engine/Postings.h"
#include "Engine/TermIndex.h"

// URIs by place, and the first place of each.
class tURITable {
 public:
  tURITable() = default;
  tURITable(const tURITable&) = delete;
  tURITable& operator=(const tURITable&) = delete;

  UINT size() const { return static_cast<UINT>(views.size()); }
  std::string_view operator[](UINT at) const { return views[at]; }
  // The first place of uri, when it is here.
  bool find(std::string_view uri, UINT& at) const {
    const auto known = index.find(uri);
    if (known == index.end()) return false;
    at = *known;
    return true;
  }
  // Its bytes are copied into room the table keeps for all of them: a
  // string for each would be a malloc for each new document, on the thread
  // that enters them, waiting there while other threads hold the lock.
  void push_back(std::string_view uri);
  // Replaces every URI by those of from.
  void assign(std::vector<tDocURI>&& from) {
    filled = std::move(from);
    reindex();
  }
  // For a reader to fill, reindex() after.
  std::vector<tDocURI>& all() { return filled; }
  // Makes the table all()'s URIs, in order.
  void reindex();
  void clear();

 private:
  // Hashes and compares URIs by their places, so that the index holds
  // only numbers, not a second copy of every URI.
  struct tHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view uri) const {
      return std::hash<std::string_view>()(uri);
    }
    std::size_t operator()(UINT at) const { return (*this)((*all)[at]); }
    const std::vector<std::string_view>* all;
  };
  struct tEqual {
    using is_transparent = void;
    std::string_view uriOf(std::string_view uri) const { return uri; }
    std::string_view uriOf(UINT at) const { return (*all)[at]; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return uriOf(a) == uriOf(b);
    }
    const std::vector<std::string_view>* all;
  };

  std::vector<tDocURI> filled;
  std::pmr::monotonic_buffer_resource pushed{4096};  // The pushed bytes.
  std::vector<std::string_view> views;               // Into either.
  // The index's nodes, pooled for the same reason.
  std::pmr::unsynchronized_pool_resource nodes;
  std::pmr::unordered_set<UINT, tHash, tEqual> index{0, tHash{&views},
                                                     tEqual{&views}, &nodes};
};

// The stored documents and their terms. Read from the image, without copying
// it, where one is trusted; else from the text file into memory. Wherever the
// image turns out not to hold together, the text file is read once instead
// and every lookup answers the same: what was read from the image before
// stays valid. Lookups are const; a fallback is what changes underneath
// them.
class tStoredCollection {
 public:
  // What the last load found.
  enum class tLoad { kLoaded, kMissing, kUnreadable, kNotACollection };

  tStoredCollection() = default;
  tStoredCollection(const tStoredCollection&) = delete;
  tStoredCollection& operator=(const tStoredCollection&) = delete;
  ~tStoredCollection();

  // Reads fileName, used as it is, and its image, where trusted, into what
  // is stored; lastLoad() tells what it found. REQUIRES: empty (clear).
  void read(const std::string& fileName);
  // Reads the image open on imageFd instead, which mirrors the text file
  // open on textOpen as text tells of it; takes textOpen, closed by clear().
  // False, nothing then stored, when the image does not open. REQUIRES:
  // empty.
  bool adopt(int imageFd, int textOpen, const struct stat& text);
  // Forgets what is stored; the last load's result stays.
  void clear();
  tLoad lastLoad() const { return loadResult; }
  // The collection file now holds what was stored to it.
  void markLoaded() { loadResult = tLoad::kLoaded; }
  // Whether a fallback found the text file no longer readable: nothing
  // stored is then known, and no store may replace it.
  bool lost() const { return textLost; }

  // The number of stored documents; their docIDs are 0 to numDocs() - 1.
  UINT numDocs() const { return storedDocs; }
  UINT numTerms() const {
    return imageUsed ? image.numTerms() : termByDoc.size();
  }
  std::string_view uri(UINT docID) const;
  // The stored document of uri, the first there, when there is one.
  bool find(std::string_view uri, UINT& docID) const;
  bool holds(std::string_view term) const;
  tPostingList postings(std::string_view term) const;
  // What the image records of docID's file; nothing where none is used.
  tDocFacts facts(UINT docID) const;
  // The postings of term, when read from the text file; else null.
  const tPostings* textPostings(std::string_view term) const {
    return imageUsed ? nullptr : termByDoc.find(term);
  }

  // Calls visit(term, first, n) for every stored term in ascending byte
  // order, its postings ascending by docID. Throws CollectionImage::tFault
  // where the image does not hold together: call it through guarded().
  template <class Visit>
  void walk(Visit visit) const;
  // f(), or once more from the text file when the image faults; except
  // while storing, when the fault is thrown on.
  template <class F>
  decltype(auto) guarded(F f) const;
  // Reads what is stored from the text file instead of the image, where one
  // is used.
  void fallBack() const;

  // For the store, which reads the image and the text file itself, and
  // starts again from the text file as a whole where either faults.
  // While one lives, a fault is thrown on, not fallen back from.
  class tStoring {
   public:
    explicit tStoring(tStoredCollection& of) : on(of.storing) { on = true; }
    tStoring(const tStoring&) = delete;
    tStoring& operator=(const tStoring&) = delete;
    ~tStoring() { on = false; }

   private:
    bool& on;
  };
  bool usesImage() const { return imageUsed; }
  // The image, when usesImage(); and the number of stored documents whose
  // URIs it holds (0 once fallen back).
  const CollectionImage& imageRead() const { return image; }
  UINT imageURIs() const { return imageDocs; }
  // The text file the image mirrors, as it was when read; -1 when none.
  int textFd() const { return textFile; }
  const struct stat& textStatus() const { return textInfo; }
  // For work that looks no stored term up (tTermIndex::releaseLookup).
  void releaseLookup() const { termByDoc.releaseLookup(); }
  // Lets the kernel drop the cached pages of the text file and image read,
  // which a store that replaced them reads no more: otherwise they are
  // freed when the files are closed, a few hundred milliseconds for the
  // kernel's sources.
  void dropCachedPages() const;

 private:
  tLoad readFile(const std::string& fileName);

  // Kept open after a fallback: what was read from it stays valid.
  CollectionImage image;
  // The text file the image mirrors, as it was when read.
  int textFile = -1;
  struct stat textInfo {};
  UINT storedDocs = 0;
  bool storing = false;  // A fault is then thrown on.
  // What a fallback changes, from a const lookup. docIDs below imageDocs
  // have their URIs in the image, the others in docID2URI.
  mutable bool imageUsed = false;
  mutable UINT imageDocs = 0;
  mutable bool textLost = false;
  mutable tURITable docID2URI;
  mutable tTermIndex termByDoc;  // The stored terms, when read from text.
  tLoad loadResult = tLoad::kMissing;
};

template <class F>
decltype(auto) tStoredCollection::guarded(F f) const {
  try {
    return f();
  } catch (const CollectionImage::tFault&) {
    // A store that meets a fault starts again from the text file as a
    // whole: it must not go on from what it took from the image so far.
    if (storing) throw;
    fallBack();
    return f();
  }
}

template <class Visit>
void tStoredCollection::walk(Visit visit) const {
  if (imageUsed) {
    CollectionImage::tCursor cursor(image);
    std::string previous;
    bool any = false;
    while (cursor.next()) {
      const std::string_view term = cursor.term();
      // Ascending without repeats and storable, as the text file holds
      // them, or the image does not mirror it.
      if (!isStorableTerm(term) ||
          (any && !(std::string_view(previous) < term))) {
        throw CollectionImage::tFault{};
      }
      previous.assign(term);
      any = true;
      const std::vector<tPosting>& list = cursor.postings();
      visit(term, list.data(), static_cast<UINT>(list.size()));
    }
  } else {
    for (const tTermIndex::tEntry* entry : termByDoc.inOrder()) {
      visit(entry->term(), entry->postings.begin(), entry->postings.size());
    }
  }
}

inline std::string_view tStoredCollection::uri(UINT docID) const {
  if (docID >= imageDocs) return docID2URI[docID - imageDocs];
  return guarded([&]() -> std::string_view {
    if (docID >= imageDocs) return docID2URI[docID - imageDocs];
    const std::string_view at = image.uri(docID);
    if (!isStorableURI(at)) throw CollectionImage::tFault{};
    return at;
  });
}

inline bool tStoredCollection::find(std::string_view uri, UINT& docID) const {
  return guarded([&] {
    if (docID2URI.find(uri, docID)) {
      docID += imageDocs;
      return true;
    }
    return imageUsed && image.findURI(uri, docID);
  });
}

inline bool tStoredCollection::holds(std::string_view term) const {
  return guarded([&] {
    return imageUsed ? image.holds(term) : termByDoc.find(term) != nullptr;
  });
}

inline tPostingList tStoredCollection::postings(std::string_view term) const {
  return guarded([&] {
    if (imageUsed) return image.find(term);
    const tPostings* found = termByDoc.find(term);
    return found ? tPostingList(*found) : tPostingList();
  });
}

inline tDocFacts tStoredCollection::facts(UINT docID) const {
  return guarded([&] {
    return imageUsed && docID < imageDocs ? image.facts(docID) : tDocFacts();
  });
}

#endif  // ENGINE_STOREDCOLLECTION_H_
