// Runs the built Trawl in a fresh temporary directory, as a user would.
#ifndef TESTS_CLI_CLIRUNNER_H_
#define TESTS_CLI_CLIRUNNER_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "TempDir.h"

// Where a run's standard output goes.
enum class tOutput {
  kFile,        // A file, read back into tRun::out.
  kFull,        // /dev/full: every write fails.
  kClosed,      // Nothing: descriptor 1 is closed.
  kClosedPipe,  // A pipe whose reader has gone.
};

struct tRun {
  std::string out;
  std::string err;
  int status = -1;  // The exit status as the shell sees it; -1 if signalled.
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(dir); }
  // A test may leave the directory unwritable; root could not be removed.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void write(const std::string& name, const std::string& content) {
    ASSERT_TRUE(writeBytes(path(name), content)) << name;
  }
  void writeStopWords(const std::string& words = "the\nof\nand\na\n") {
    write("stopwords.txt", words);
  }
  std::string read(const std::string& name) const {
    return readBytes(path(name));
  }
  bool exists(const std::string& name) const {
    struct stat info;
    return ::lstat(path(name).c_str(), &info) == 0;
  }
  // The names in the working directory that hold ".tmp": the temporaries
  // a store writes, and the fixed names of earlier versions.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename();
      if (name.find(".tmp") != std::string::npos) found.push_back(name);
    }
    return found;
  }
  unsigned mode(const std::string& name) const {
    struct stat info;
    return ::stat(path(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  // Runs Trawl with args in the working directory. fileSizeLimit and
  // memoryLimit, when not 0, are the run's RLIMIT_FSIZE and RLIMIT_AS in
  // bytes.
  tRun run(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0,
           rlim_t memoryLimit = 0, tOutput output = tOutput::kFile) {
    const std::string outPath = root / "stdout";
    const std::string errPath = root / "stderr";
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(120);
      const int out =
          ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err =
          ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int none = ::open("/dev/null", O_RDONLY);
      if (out < 0 || err < 0 || none < 0) ::_exit(121);
      ::dup2(none, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (output == tOutput::kFull) {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0) ::_exit(123);
        ::dup2(full, 1);
      } else if (output == tOutput::kClosed) {
        ::close(1);
      } else if (output == tOutput::kClosedPipe) {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(124);
        ::dup2(ends[1], 1);
        ::close(ends[0]);
      }
      if (fileSizeLimit != 0) {
        const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (memoryLimit != 0) {
        const struct rlimit limit = {memoryLimit, memoryLimit};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      std::vector<char*> argv;
      std::string program = TRAWL_BINARY;
      argv.push_back(program.data());
      std::vector<std::string> copies(args);
      for (std::string& arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(122);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    tRun result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readBytes(outPath);
    result.err = readBytes(errPath);
    return result;
  }

  const tTempDir root{"cli"};
  const std::string dir = root / "work";
};

#endif  // TESTS_CLI_CLIRUNNER_H_
