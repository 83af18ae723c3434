// A store of the collection's pair: its text file, then its image.
#ifndef ENGINE_STORETRANSACTION_H_
#define ENGINE_STORETRANSACTION_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Common/FileReplacement.h"
#include "Engine/CollectionImage.h"

class tCollectionWriter;
class tImageWriter;

// Replaces the text file and its image, each through a temporary of its
// own (tFileReplacement), in an order that leaves, wherever a store stops
// or fails, the old pair, the new text file with no image, or the new pair,
// and no image beside a text file it was not made from: both bodies
// written, the image's synced, the text file finished, synced and renamed,
// the directory synced; then the image's header written with the status
// of the new text file, synced, and the image renamed. Temporaries not
// renamed are removed, whatever failed, as soon as the store is over.
class tStoreTransaction {
 public:
  // What a store left in place.
  enum class tStored {
    kNothing,       // The old pair, as it was.
    kTextUnsynced,  // The new text file, whose rename may yet be lost; no
                    // image beside it.
    kTextAlone,     // The new text file, with no image beside it.
    kPairUnsynced,  // The new pair, but the image's rename may be lost.
    kPair,          // The new pair.
  };

  // Whether this user may replace the file at path: there is none, or it
  // is one this user could have written in place, and not one that another
  // user may have made where anyone may (isPlantedByOthers).
  static bool mayReplace(const std::string& path);
  // Whether a store of the pair at path could begin: its text file's
  // temporary can be made (and is removed again).
  static bool couldBegin(const std::string& path);

  // Begins a store of the text file at path and its image: makes their
  // temporaries, and looks at the text file it replaces. With keepOld, a
  // text file in place is kept beside the new one (see renameOver).
  tStoreTransaction(const std::string& path, bool keepOld);
  tStoreTransaction(const tStoreTransaction&) = delete;
  tStoreTransaction& operator=(const tStoreTransaction&) = delete;
  // Removes the temporaries not renamed; closes the image.
  ~tStoreTransaction();

  // Whether the store began: the text file's temporary was made.
  bool begun() const { return textFile.made(); }
  // Where the text file's body is written, by a tCollectionWriter that
  // commit() finishes.
  int textFd() const { return textFile.fd(); }
  // Where the image's body is written: null when no image is written (its
  // temporary could not be made, or it failed). Owned by the transaction.
  tImageWriter* imageWriter() { return imageOut.get(); }

  // Ends the store once both bodies are written: out, writing the text
  // file to textFd(), is finished; uriLines and termsEnd are where that
  // file's URI lines are and where its term lines end, for the image's
  // header.
  tStored commit(tCollectionWriter& out, tLine uriLines,
                 std::uint64_t termsEnd);

  // Once commit() left the new pair: the status of the new text file.
  const struct stat& textStatus() const { return textInfo; }
  // The image's descriptor, open until the transaction ends (or the image
  // is dropped): its temporary's, the new image's once commit() left the
  // new pair. -1 when no image is written.
  int imageFd() const { return imageFile ? imageFile->fd() : -1; }

 private:
  // Drops the image: its writer, its temporary, and with stale, the image
  // in place, which no longer matches the text file.
  void dropImage(bool stale);

  tFileReplacement textFile;
  std::optional<tFileReplacement> imageFile;
  std::unique_ptr<tImageWriter> imageOut;  // Null when none is written.
  struct stat old {};                      // Of the text file replaced.
  bool oldRegular = false;
  mode_t textMode = 0;  // The new text file's permission bits.
  bool keep = false;
  struct stat textInfo {};  // Of the new text file.
};

#endif  // ENGINE_STORETRANSACTION_H_
