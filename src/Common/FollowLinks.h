// The file that a name stands for once its symbolic links are followed.
#ifndef COMMON_FOLLOWLINKS_H_
#define COMMON_FOLLOWLINKS_H_

#include <string>

// Follows path through the symbolic links it names, the last of them maybe
// dangling, to the name of the file they lead to, which need not exist.
// Only links made by this user or by root are followed: another user's link
// could aim this user's writes at any file of theirs. Where a link is not
// followed (another user's, a loop, too long a chain, unreadable), the
// result is that link itself, which callers then open with O_NOFOLLOW and
// so cannot use.
std::string followLinks(const std::string& path);

#endif  // COMMON_FOLLOWLINKS_H_
