// One file replaced through a temporary of its own, step by step.
#ifndef COMMON_FILEREPLACEMENT_H_
#define COMMON_FILEREPLACEMENT_H_

#include <sys/stat.h>

#include <string>

// The steps replaceFile takes, for a caller that must put steps of its own
// between them (a store of two files that depend on each other): a
// temporary made beside target (makeTemporary), written through fd(),
// settled, closed where it need not stay open, and renamed over target.
// Until it is renamed the temporary is removed again by abandon() or the
// destructor, whatever step failed.
class tFileReplacement {
 public:
  // Makes the temporary; made() says whether it could.
  explicit tFileReplacement(const std::string& path);
  tFileReplacement(const tFileReplacement&) = delete;
  tFileReplacement& operator=(const tFileReplacement&) = delete;
  // Closes the descriptor, and removes the temporary unless it was renamed.
  ~tFileReplacement();

  bool made() const { return !temporary.empty(); }
  // The temporary's descriptor: -1 once closed, or when none was made.
  int fd() const { return descriptor; }
  const std::string& target() const { return path; }

  // Makes what was written durable, gives the temporary the owner and group
  // of *owner where this process may (takeOwnerOf; none when owner is
  // null), then the permission bits mode. False when a step failed.
  bool settle(const struct stat* owner, mode_t mode);
  // Closes the descriptor. False when the close failed, or it was closed.
  bool close();
  // Renames the temporary over the target. With kept, the regular file
  // whose status it is (the target, looked at before) is first kept under
  // the first free name of target + ".corrupt", ".corrupt.2"..., unless
  // it is kept under one of them already. False when either failed: the
  // target is as it was.
  bool renameOver(const struct stat* kept = nullptr);
  // Closes the descriptor and removes the temporary, unless it was renamed.
  void abandon();

 private:
  std::string path;
  std::string temporary;  // Empty when none was made.
  int descriptor = -1;
  bool renamed = false;
};

#endif  // COMMON_FILEREPLACEMENT_H_
