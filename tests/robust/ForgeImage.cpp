// Writes a forged image, as another user could.
//   trawl-forge-image COLLECTION IMAGE FILE COUNT URI TERM...
// Exit status 1 when IMAGE cannot be made (it is never replaced).
#include "robust/ForgeImage.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: trawl-forge-image COLLECTION IMAGE FILE COUNT URI "
                 "TERM...\n");
    return 2;
  }
  if (!forgeImage(argv[1], argv[2], argv[3],
                  static_cast<UINT>(std::stoul(argv[4])), argv[5],
                  std::vector<std::string>(argv + 6, argv + argc))) {
    std::perror("trawl-forge-image");
    return 1;
  }
  return 0;
}
