// Replacing a file so that readers see the old one or the new one, never a mix.
#ifndef COMMON_ATOMICFILE_H_
#define COMMON_ATOMICFILE_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

// Writes the new content with write(fd) into path + ".tmp" (created afresh,
// never through a link), syncs it, gives it the permission bits of the file it
// replaces plus the owner's read bit (0664 less the umask for a new one) and
// renames it over path. The rename is durable once the caller has synced the
// directory (syncDirectoryOf). With keepOld, an existing
// regular file at path is first kept under the first free name of path +
// ".corrupt", ".corrupt.2", ".corrupt.3"..., unless it is already kept under
// one of them. With mode,
// the new file takes exactly those permission bits. On false path is as it
// was and the temporary file is gone.
bool replaceFile(const std::string& path, bool keepOld,
                 const std::function<bool(int fd)>& write,
                 std::optional<mode_t> mode = std::nullopt);

// Whether replaceFile could begin on path: its temporary file can be made
// (and is removed again).
bool canStartReplacing(const std::string& path);

// Syncs the directory that holds path, which makes a rename in it durable.
// False when the sync failed: the rename may be lost.
bool syncDirectoryOf(const std::string& path);

#endif  // COMMON_ATOMICFILE_H_
