#include "Engine/StoreTransaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/FileTrust.h"
#include "Engine/CollectionFile.h"
#include "Engine/ImageWriter.h"

bool tStoreTransaction::mayReplace(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return true;
  if (isPlantedByOthers(path, info)) return false;
  // Opened, not judged from its bits: access-control lists, a read-only
  // mount and root's rights all decide.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool tStoreTransaction::couldBegin(const std::string& path) {
  return canStartReplacing(path);
}

tStoreTransaction::tStoreTransaction(const std::string& path, bool keepOld)
    : textFile(path), keep(keepOld) {
  if (!textFile.made()) return;
  oldRegular = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // The owner keeps the right to read: a file copied from unreadable bits
  // would fail to load next time, and be set aside over the one kept before.
  textMode = oldRegular ? static_cast<mode_t>((old.st_mode & 07777) | 0400)
                        : defaultMode();
  imageFile.emplace(CollectionImage::pathFor(path));
  if (imageFile->made()) {
    imageOut = std::make_unique<tImageWriter>(imageFile->fd());
  }
}

tStoreTransaction::~tStoreTransaction() {
  textFile.abandon();
  dropImage(false);
}

void tStoreTransaction::dropImage(bool stale) {
  imageOut.reset();
  if (imageFile) imageFile->abandon();
  if (stale) ::unlink(CollectionImage::pathFor(textFile.target()).c_str());
}

tStoreTransaction::tStored tStoreTransaction::commit(tCollectionWriter& out,
                                                     tLine uriLines,
                                                     std::uint64_t termsEnd) {
  // Synced while the text file is: the store waits for both at once.
  if (imageOut &&
      (!imageOut->finishBody() || ::fdatasync(imageFile->fd()) != 0)) {
    imageOut.reset();
  }
  std::vector<std::uint64_t> textChecks;
  bool ok = out.finish();
  if (ok) textChecks = out.takeBlockChecksums();
  ok = ok && textFile.settle(oldRegular ? &old : nullptr, textMode);
  ok = textFile.close() && ok;
  if (!ok || !textFile.renameOver(keep && oldRegular ? &old : nullptr)) {
    textFile.abandon();
    dropImage(false);
    return tStored::kNothing;
  }
  // The new file may yet be lost, the old one come back: the store failed.
  // The old image no longer matches the file in place, and is never believed
  // again; the new one is not written.
  if (!syncDirectoryOf(textFile.target())) {
    dropImage(true);
    return tStored::kTextUnsynced;
  }
  // Only after the file: a run stopped in between leaves an image of the
  // file before, which no longer matches it and so is never believed.
  const bool imageWritten =
      imageOut && ::stat(textFile.target().c_str(), &textInfo) == 0 &&
      imageOut->writeHeader(textInfo, uriLines, termsEnd, textChecks) &&
      imageFile->settle(&textInfo,
                        static_cast<mode_t>(textInfo.st_mode & 07777)) &&
      imageFile->renameOver();
  if (!imageWritten) {
    dropImage(true);
    return tStored::kTextAlone;
  }
  // Whichever of the renames a crash would keep, no image is believed beside
  // a file it was not made from; but the new file may yet be lost.
  return syncDirectoryOf(imageFile->target()) ? tStored::kPair
                                              : tStored::kPairUnsynced;
}
