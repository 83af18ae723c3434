/*
 * Checks the way from a request target to an open file in two separate steps. documentPath is
 * tested on strings alone: it must give the decoded names below a mount, or nullopt. openDocument
 * is tested on a real tree that the fixture builds for each test: it takes such names and the
 * descriptor of the tree's top, and gives a descriptor or -1. Its cases include names the first
 * step refuses, such as "..", so each step must refuse them by itself.
 */
#include "web/DocumentPath.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

using tNames = std::optional<std::vector<std::string>>;

TEST(DocumentPathTest, NamesOnlyWhatLiesBelowTheMount) {
  // Dot segments count over the whole path before the mount is compared: "/docs/sub/../../x" goes
  // down one, up two and ends as "/x", outside the mount, while "/x/../docs/a.txt" ends inside it.
  const std::pair<const char*, tNames> cases[] = {
      {"/docs/a.txt", tNames{{"a.txt"}}},
      {"/docs/sub/a.txt?q=1#top", tNames{{"sub", "a.txt"}}},
      // Bytes a browser encodes reach the name as they are.
      {"/docs/a%09b.txt", tNames{{"a\tb.txt"}}},
      {"/docs/caf%E9", tNames{{"caf\xe9"}}},
      {"/docs/a+b%2Bc%25", tNames{{"a+b+c%"}}},
      {"/docs/%3Cx%3E.html", tNames{{"<x>.html"}}},
      // Dot segments resolve as the browser resolves them, encoded or not.
      {"/docs/./a.txt", tNames{{"a.txt"}}},
      {"/x/../docs/a.txt", tNames{{"a.txt"}}},
      {"/docs/sub/%2e%2E/a.txt", tNames{{"a.txt"}}},
      {"//docs//a.txt", tNames{{"a.txt"}}},
      {"/docs/../collection_porter_stopwords.col", std::nullopt},
      {"/docs/%2e%2e/stopwords.txt", std::nullopt},
      {"/docs/../../../etc/passwd", std::nullopt},
      {"/docs/sub/../../x", std::nullopt},
      {"/docs/", std::nullopt},
      {"/docs/a.txt/", std::nullopt},
      {"/docs/sub/", std::nullopt},
      {"/docs", std::nullopt},
      {"/docsx/a.txt", std::nullopt},
      {"/search?q=a", std::nullopt},
      {"docs/a.txt", std::nullopt},
      {"", std::nullopt},
      // No name holds a NUL, and none a '/': that would be two names.
      {"/docs/a%00.txt", std::nullopt},
      {"/docs/..%2F..%2Fetc%2Fpasswd", std::nullopt},
      {"/docs/sub%2Fa.txt", std::nullopt}};
  for (const auto& [target, names] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(documentPath(target, "/docs"), names);
  }
  // A mount may have several parts, and a target that shares only its later part is outside it.
  EXPECT_EQ(documentPath("/site/docs/a.txt", "/site/docs"), tNames{{"a.txt"}});
  EXPECT_EQ(documentPath("/docs/a.txt", "/site/docs"), std::nullopt);
}

class OpenDocumentTest : public testing::Test {
 protected:
  // root is opened last and stays -1 if an earlier assertion ends the set-up. TearDown runs even
  // then, and so tests root before closing it.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trawl-doc-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern is a writable string and is copied to top only
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    top = pattern;
    // top/collection.col and top/docs/, the tree that is served.
    write(top / "collection.col", "the collection\n");
    std::filesystem::create_directories(top / "docs/sub");
    write(top / "docs/a.txt", "document a\n");
    write(top / "docs/sub/b.txt", "document b\n");
    // Link targets are relative to the directory holding the link: this one leads to
    // top/collection.col, and "up" leads to top itself.
    std::filesystem::create_symlink("../collection.col", top / "docs/link");
    std::filesystem::create_symlink("a.txt", top / "docs/inner-link");
    std::filesystem::create_directory_symlink("..", top / "docs/up");
    std::filesystem::create_directory_symlink("sub", top / "docs/sub-link");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((top / "docs/fifo").c_str(), 0600), 0);
    root = ::open((top / "docs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
  }
  void TearDown() override {
    if (root >= 0) ::close(root);
    std::filesystem::remove_all(top);
  }
  static void write(const std::filesystem::path& file, const char* text) {
    std::ofstream(file) << text;
  }
  // Gives a refusal as text, so that one table can hold both outcomes. The descriptor from
  // openDocument belongs to the caller and is closed here.
  std::string contents(const std::vector<std::string>& path) {
    const int fd = openDocument(root, path);
    if (fd < 0) return "(not opened)";
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
  }

  std::filesystem::path top;
  int root = -1;
};

TEST_F(OpenDocumentTest, OpensRegularFilesAndFollowsNoLink) {
  // "sub/b.txt" as a single name would reach an existing file if it were passed on to the system
  // unchecked; only the split form may open it.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a.txt"}, "document a\n"},
      {{"sub", "b.txt"}, "document b\n"},
      // Regression: a link in docs/ to the collection served the collection.
      {{"link"}, "(not opened)"},
      {{"up", "collection.col"}, "(not opened)"},
      // Links that stay inside the tree are not followed either.
      {{"inner-link"}, "(not opened)"},
      {{"sub-link", "b.txt"}, "(not opened)"},
      {{"sub"}, "(not opened)"},
      {{"fifo"}, "(not opened)"},
      {{"absent.txt"}, "(not opened)"},
      {{"a.txt", "x"}, "(not opened)"},
      {{".."}, "(not opened)"},
      {{".", "a.txt"}, "(not opened)"},
      {{"sub/b.txt"}, "(not opened)"},
      {{""}, "(not opened)"}};
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(path));
    EXPECT_EQ(contents(path), text);
  }
}

// Opening a FIFO or a device for reading acts on it (a FIFO's writer starts,
// a device's driver runs), even when the file is refused afterwards: the
// watch on docs/ must see only the regular file opened.
TEST_F(OpenDocumentTest, OpensNothingButTheRegularFile) {
  std::vector<std::vector<std::string>> refused = {{"fifo"}};
  // Whether the node can be made depends on the privileges of the run, so the result decides if
  // the device is tried.
  const bool device =
      ::mknod((top / "docs/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  if (device) {
    refused.push_back({"null"});
  } else {
    // With TRAWL_NO_SKIP set to 1, a missing device is a failure. EXPECT lets the FIFO still be
    // tested.
    const char* noSkip = std::getenv("TRAWL_NO_SKIP");
    EXPECT_FALSE(noSkip != nullptr && std::strcmp(noSkip, "1") == 0)
        << "a device node could not be made (mknod needs root)";
  }
  // Without IN_NONBLOCK the read below would wait forever if no event had come.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added only after the fixture has opened its files and root, so that those opens are not
  // reported.
  ASSERT_GE(::inotify_add_watch(watch, (top / "docs").c_str(), IN_OPEN), 0);
  for (const auto& path : refused) {
    SCOPED_TRACE(path[0]);
    EXPECT_EQ(openDocument(root, path), -1);
  }
  // This open must show up, which proves that the watch works and that the absence of other names
  // means something.
  EXPECT_EQ(contents({"a.txt"}), "document a\n");
  std::vector<std::string> opened;
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  // Records vary in length: a fixed header, then len bytes of name including its NUL padding. With
  // a header of 16 bytes and a len of 16, the next record starts 32 bytes on.
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    // An event for the watched directory itself carries no name.
    if (event->len > 0) opened.emplace_back(event->name);
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ::close(watch);
  EXPECT_EQ(opened, std::vector<std::string>{"a.txt"});
  // Skipping comes last, so the checks above have already counted.
  if (!device) GTEST_SKIP() << "no device node tried: mknod needs root";
}
