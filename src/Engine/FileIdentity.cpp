/*
 * Flattens a stat status into seven 64-bit words, so that identities compare field by field and
 * the image writer can copy one as raw bytes into its header.
 */
#include "Engine/FileIdentity.h"

tFileIdentity tFileIdentity::of(const struct stat& info) {
  tFileIdentity id;
  id.device = static_cast<std::uint64_t>(info.st_dev);
  id.inode = static_cast<std::uint64_t>(info.st_ino);
  id.size = static_cast<std::uint64_t>(info.st_size);
  id.modifiedSeconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  id.modifiedNanoseconds = static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
  id.changedSeconds = static_cast<std::uint64_t>(info.st_ctim.tv_sec);
  id.changedNanoseconds = static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
  return id;
}
