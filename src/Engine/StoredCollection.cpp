#include "Engine/StoredCollection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "Common/FileTrust.h"
#include "Common/RegularFile.h"

void tURITable::push_back(std::string_view uri) {
  char* const bytes = static_cast<char*>(pushed.allocate(uri.size(), 1));
  if (!uri.empty()) std::memcpy(bytes, uri.data(), uri.size());
  views.emplace_back(bytes, uri.size());
  index.insert(size() - 1);
}

void tURITable::reindex() {
  views.assign(filled.begin(), filled.end());
  pushed.release();
  index.clear();
  index.reserve(views.size());
  for (UINT at = 0; at < views.size(); ++at) {
    index.insert(at);  // Keeps the first.
  }
}

void tURITable::clear() {
  index.clear();
  views.clear();
  filled.clear();
  pushed.release();
}

tStoredCollection::~tStoredCollection() {
  if (textFile >= 0) ::close(textFile);
}

void tStoredCollection::clear() {
  image.close();
  imageUsed = false;
  if (textFile >= 0) ::close(textFile);
  textFile = -1;
  imageDocs = storedDocs = 0;
  docID2URI.clear();
  termByDoc.clear();
  textLost = false;
}

void tStoredCollection::read(const std::string& fileName) {
  loadResult = readFile(fileName);
}

bool tStoredCollection::adopt(int imageFd, int textOpen,
                              const struct stat& text) {
  imageUsed = image.open(imageFd, text);
  textFile = textOpen;
  textInfo = text;
  imageDocs = storedDocs = image.numDocs();
  return imageUsed;
}

tStoredCollection::tLoad tStoredCollection::readFile(
    const std::string& fileName) {
  // Anything but a regular file is never opened (a FIFO would block, a
  // device could be touched), and a link left here is one not to follow.
  struct stat info;
  int fd;
  switch (openRegularFile(fileName, false, fd, info)) {
    case tOpened::kOpen:
      break;
    case tOpened::kMissing:
      return tLoad::kMissing;
    default:
      return tLoad::kUnreadable;
  }
  // Another user's file where anyone may make one is not this collection,
  // whatever it holds.
  if (isPlantedByOthers(fileName, info)) {
    ::close(fd);
    return tLoad::kUnreadable;
  }
  textFile = fd;
  textInfo = info;
  // The image is believed only beside a text file this process could open,
  // and matching what it opened; and only where whoever could write it
  // could have written the text file too: anyone else could give it the
  // text file's identity and any documents.
  int imageFd;
  struct stat imageInfo;
  if (openRegularFile(CollectionImage::pathFor(fileName), false, imageFd,
                      imageInfo) == tOpened::kOpen) {
    imageUsed = isNoMoreWritableThan(imageFd, imageInfo, fd, info) &&
                image.open(imageFd, info);
    ::close(imageFd);
  }
  if (imageUsed) {
    imageDocs = storedDocs = image.numDocs();
    return tLoad::kLoaded;
  }
  bool readFailed = false;
  if (!readCollection(fd, docID2URI.all(), termByDoc, &readFailed)) {
    return readFailed ? tLoad::kUnreadable : tLoad::kNotACollection;
  }
  docID2URI.reindex();
  storedDocs = docID2URI.size();
  return tLoad::kLoaded;
}

void tStoredCollection::fallBack() const {
  if (!imageUsed) return;
  std::vector<tDocURI> stored;
  termByDoc.clear();
  const bool read = textFile >= 0 && ::lseek(textFile, 0, SEEK_SET) == 0 &&
                    readCollection(textFile, stored, termByDoc) &&
                    stored.size() == imageDocs;
  if (!read) {
    // The file the image matched no longer reads: nothing stored is known,
    // and no store may replace it.
    termByDoc.clear();
    stored.assign(imageDocs, tDocURI());
    textLost = true;
  }
  docID2URI.assign(std::move(stored));
  imageUsed = false;
  imageDocs = 0;
}

void tStoredCollection::dropCachedPages() const {
  if (textFile >= 0) ::posix_fadvise(textFile, 0, 0, POSIX_FADV_DONTNEED);
  if (image.isOpen()) {
    image.releaseAll();
    ::posix_fadvise(image.descriptor(), 0, 0, POSIX_FADV_DONTNEED);
  }
}
