// Replacing a file so that readers see the old one or the new one, never a mix.
#ifndef COMMON_ATOMICFILE_H_
#define COMMON_ATOMICFILE_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes the new content with write(fd) into a temporary file of its own
// (see makeTemporary), syncs it, gives it the permission bits of the file it
// replaces plus the owner's read bit (0664 less the umask for a new one) and
// renames it over path. The rename is durable once the caller has synced the
// directory (syncDirectoryOf). With keepOld, an existing
// regular file at path is first kept under the first free name of path +
// ".corrupt", ".corrupt.2", ".corrupt.3"..., unless it is already kept under
// one of them. With mode,
// the new file takes exactly those permission bits. On false path is as it
// was and the temporary file is gone. The new file takes the owner and group
// of the regular file it replaces, where this process may give them.
// tFileReplacement takes the same steps one at a time.
bool replaceFile(const std::string& path, bool keepOld,
                 const std::function<bool(int fd)>& write,
                 std::optional<mode_t> mode = std::nullopt);

// Makes a new file, mode 0600, under a name that no file had: path +
// ".tmp." and six letters or digits, in path's directory. Returns its
// descriptor (close-on-exec) and sets temporary to its name; -1 and an empty
// name when it cannot.
int makeTemporary(const std::string& path, std::string& temporary);

// Whether a name in path's directory is one makeTemporary gives path, or
// path + ".tmp" as earlier versions named every temporary.
bool isTemporaryOf(const std::string& path, std::string_view name);

// Removes the temporaries of the paths (all in one directory) that a run
// stopped before its rename left behind: regular files of the effective
// user alone, never a link, a directory or another user's file. Only for a
// run that holds the paths' lock, so that none is one being written.
void removeStaleTemporaries(const std::vector<std::string>& paths);

// Whether replaceFile could begin on path: its temporary file can be made
// (and is removed again).
bool canStartReplacing(const std::string& path);

// The permission bits a new file of a store gets: 0664 less the umask.
mode_t defaultMode();

// The directory that holds path: "." for a bare name.
std::string directoryOf(const std::string& path);

// Syncs the directory that holds path, which makes a rename in it durable.
// False when the sync failed: the rename may be lost.
bool syncDirectoryOf(const std::string& path);

#endif  // COMMON_ATOMICFILE_H_
