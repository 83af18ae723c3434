// Runs the built Trawl in a fresh temporary directory, as a user would.
#ifndef TESTS_CLI_CLIRUNNER_H_
#define TESTS_CLI_CLIRUNNER_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
  // The calls the preloaded library made fail, a line each (runFailing).
  std::string failed;
};

// One call of a run to fail, as a full disk or a failing device would fail
// it: the at-th call of kind call (write, fsync, rename, mkostemp, ...) on
// a file whose name matches the pattern file. See tests/robust/FailWrites.cpp.
struct tFailure {
  std::string call;
  unsigned at = 1;
  std::string file = "*";
  std::string error = "ENOSPC";  // Or EFBIG, EIO.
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

  // Runs Trawl with args as run does, with the library that makes calls
  // fail preloaded to fail the call failure names.
  tRun runFailing(const std::vector<std::string>& args,
                  const tFailure& failure) {
    const std::string log = root / "failed";
    std::filesystem::remove(log);
    environment = {"LD_PRELOAD=" + preload(),
                   "TRAWL_FAIL_CALL=" + failure.call,
                   "TRAWL_FAIL_AT=" + std::to_string(failure.at),
                   "TRAWL_FAIL_FILE=" + failure.file,
                   "TRAWL_FAIL_ERRNO=" + failure.error,
                   "TRAWL_FAIL_LOG=" + log};
    tRun result = run(args);
    environment.clear();
    result.failed = readBytes(log);
    return result;
  }

  // Runs Trawl with args in the working directory. fileSizeLimit and
  // memoryLimit, when not 0, are the run's RLIMIT_FSIZE and RLIMIT_AS in
  // bytes.
  tRun run(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0,
           rlim_t memoryLimit = 0, tOutput output = tOutput::kFile) {
    const std::string outPath = root / "stdout";
    const std::string errPath = root / "stderr";
    // The run's variables replace the test's of the same names.
    std::vector<std::string> variables(environment);
    for (char** v = environ; *v != nullptr; ++v) {
      const std::string variable = *v;
      const std::string name = variable.substr(0, variable.find('=') + 1);
      bool replaced = false;
      for (const std::string& set : environment) {
        replaced = replaced || set.compare(0, name.size(), name) == 0;
      }
      if (!replaced) variables.push_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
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
      ::execve(program.c_str(), argv.data(), envp.data());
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

 private:
  // LD_PRELOAD for runFailing: a sanitized program needs its runtime first
  // among the libraries loaded, ahead of the one that makes calls fail.
  static std::string preload() {
    static const std::string value = [] {
      std::string runtime;
      const std::string command = "ldd '" + std::string(TRAWL_BINARY) + "'";
      if (FILE* out = ::popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, out) != nullptr) {
          const std::string text = line;
          const auto arrow = text.find(" => ");
          if (text.find("libasan") == std::string::npos ||
              arrow == std::string::npos) {
            continue;
          }
          const auto from = arrow + 4;
          runtime = text.substr(from, text.find(' ', from) - from);
        }
        ::pclose(out);
      }
      const std::string library = TRAWL_FAIL_WRITES;
      return runtime.empty() ? library : runtime + ":" + library;
    }();
    return value;
  }

  // Variables set for the runs ahead of the test's own ("NAME=value").
  std::vector<std::string> environment;
};

#endif  // TESTS_CLI_CLIRUNNER_H_
