// Writes a file only through a shared mapping, as a program that keeps its
// data in one would:
//   MapWriter FILE TEXT...
// makes FILE as long as the longest TEXT, maps it, and for each TEXT in
// turn copies it to the start of the mapping, writes "written" and a line
// feed to standard output and waits for a line on standard input; after the
// last, it ends. Nothing is synced: a page written again while it is still
// dirty takes the bytes without the file's times changing.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: MapWriter FILE TEXT...\n");
    return 2;
  }
  std::size_t size = 0;
  for (int i = 2; i < argc; ++i) size = std::max(size, std::strlen(argv[i]));
  const int fd = ::open(argv[1], O_RDWR | O_CREAT, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  char* bytes = static_cast<char*>(map);
  for (int i = 2; i < argc; ++i) {
    std::memcpy(bytes, argv[i], std::strlen(argv[i]));
    std::printf("written\n");
    std::fflush(stdout);
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  }
  return 0;
}
