// Whether a file found beside ours may be taken for one of ours.
#ifndef COMMON_FILETRUST_H_
#define COMMON_FILETRUST_H_

#include <sys/stat.h>

#include <string>

// Whether the file at path, whose status is info, may have been put there
// by another user for this run to take as its own: it lies in a directory
// that anyone may write (o+w, as /tmp, sticky or not), where any user can
// make a file under any free name, and belongs neither to this user nor to
// root. Such a file is not used, as a link of another user is not followed.
bool isPlantedByOthers(const std::string& path, const struct stat& info);

// Whether the file open at fd, whose status is info, may stand for the one
// open at originalFd, status original: whoever could have written it could
// have written that one too. It belongs to the same user, grants no write
// permission that one does not, belongs to its group wherever it grants
// group write, and carries no access-control list that one does not (the
// two lists are the same, or neither has one). Both statuses must be those
// of the descriptors, not of their names.
bool isNoMoreWritableThan(int fd, const struct stat& info, int originalFd,
                          const struct stat& original);

// Gives the file open at fd the owner and group of original, as far as this
// process may (root may give any; another user only a group of theirs),
// so that a file replaced for its owner stays theirs to replace. False
// only when the change failed for another reason than that.
bool takeOwnerOf(int fd, const struct stat& original);

#endif  // COMMON_FILETRUST_H_
