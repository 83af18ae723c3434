// A test's own directory, and the whole-file reads and writes tests do in it.
#ifndef TESTS_TEMPDIR_H_
#define TESTS_TEMPDIR_H_

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// A fresh directory under /tmp, removed with all it holds when the test is
// done, whatever the test left in it.
class tTempDir {
 public:
  explicit tTempDir(const std::string& name) {
    std::string pattern = "/tmp/trawl-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make " + pattern);
    }
    root = pattern;
  }
  tTempDir(const tTempDir&) = delete;
  tTempDir& operator=(const tTempDir&) = delete;
  ~tTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  const std::string& path() const { return root; }
  // The path of name within the directory.
  std::string operator/(const std::string& name) const {
    return root + "/" + name;
  }

 private:
  std::string root;
};

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// True when all of bytes were written.
// Every byte of the file open at fd, from its start.
inline std::string readBytes(int fd) {
  std::string bytes;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, got);
  return bytes;
}

inline bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return out.good();
}

#endif  // TESTS_TEMPDIR_H_
