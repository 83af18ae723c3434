// Which document a request names, and opening it without leaving the tree
// of documents: the rules of the program that serves them.
#ifndef WEB_DOCUMENTPATH_H_
#define WEB_DOCUMENTPATH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names, decoded, of the directories and the file below mount that the
// raw request target names ("/docs/a%09b.txt?x" below "/docs" is {"a\tb.txt"}).
// "." and ".." segments, encoded or not, are resolved first, as a browser
// resolves them; empty segments are dropped. Nothing when the path does not
// lie below mount, ends in '/', or a name would hold a NUL or a '/'.
std::optional<std::vector<std::string>> documentPath(std::string_view target,
                                                     std::string_view mount);

// Opens for reading the regular file that path names below the directory
// open as root, one name at a time, following no symbolic link on the way.
// Returns the descriptor (close-on-exec), or -1 when any name is missing, a
// link, not a directory where one is needed, or the end is not a regular
// file; nothing else at the end is opened for reading (a FIFO or a device
// is never opened, so never acted on). Needs /proc. REQUIRES: path is not
// empty.
int openDocument(int root, const std::vector<std::string>& path);

#endif  // WEB_DOCUMENTPATH_H_
