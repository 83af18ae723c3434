// Trawl: indexes the files named on the command line and answers one query,
// writing HTML fragments to standard output.
#include "Run.h"

namespace {

// Trawl's command line, its documents indexed one after another.
class tTrawl : public tFrontEnd {
 public:
  tDocumentFeeder& feeder() override { return sequential; }

 private:
  tSequentialFeeder sequential;
};

}  // namespace

int main(int argc, char* argv[]) {
  tTrawl trawl;
  return runProgram(argc, argv, trawl);
}
