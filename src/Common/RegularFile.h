// Opening a file for reading only where it is a regular file.
#ifndef COMMON_REGULARFILE_H_
#define COMMON_REGULARFILE_H_

#include <sys/stat.h>

#include <string>

enum class tOpened { kOpen, kMissing, kDirectory, kNotRegular, kUnreadable };

// Opens path for reading where it names a regular file, following symbolic
// links unless followLinks is false (a link is then kNotRegular). Anything
// else is never opened, so that opening cannot block on a FIFO or touch a
// device, and a name that became something else since it was looked at is
// closed again. kMissing only where nothing has the name. On kOpen, fd is
// the caller's to close and info its status; otherwise fd is -1.
tOpened openRegularFile(const std::string& path, bool followLinks, int& fd,
                        struct stat& info);

#endif  // COMMON_REGULARFILE_H_
