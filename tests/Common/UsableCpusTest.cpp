/*
 * Runs usableCpus() on made-up copies of /proc/self/cgroup and /proc/self/mountinfo, so the
 * results do not depend on the machine's own limits. Each case writes its files under a fresh
 * temporary directory, points the mount lines there, and compares the answer with the expected
 * count. The answer is the smaller of the affinity count and the tightest quota found, a fraction
 * of a CPU counting as a whole one.
 */
#include "Common/UsableCpus.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

#include "TempDir.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

struct tCase {
  const char* what;
  const char* cgroup;  // /proc/self/cgroup
  // Mount lines of /proc/self/mountinfo, "@" for the root of the files.
  const char* mounts;
  // Paths relative to the temporary root, each with its content; a limit file left out means that
  // level sets no quota.
  std::vector<std::pair<std::string, std::string>> files;
  unsigned cpus;  // Of the affinity mask.
  unsigned expected;
};

TEST(UsableCpusTest, TakesTheSmallestQuotaOnTheWayToTheRoot) {
  const char* v2 = "30 1 0:26 / @/cg2 rw - cgroup2 cgroup2 rw\n";
  const char* v1 =
      "37 36 0:33 / @/cpu rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";
  // A quota is divided by its period and rounded up: 150000 over 100000 gives 2, and 250000 over
  // 100000 gives 3. In the subtree case the mount shows /outer, so the group /outer/inner is found
  // at cg2/inner.
  const tCase cases[] = {
      {"no quota",
       "0::/a/b\n",
       v2,
       {{"cg2/a/b/cpu.max", "max 100000\n"}},
       15,
       15},
      {"a quota, rounded up",
       "0::/a\n",
       v2,
       {{"cg2/a/cpu.max", "150000 100000\n"}},
       15,
       2},
      {"the parent's smaller",
       "0::/a/b\n",
       v2,
       {{"cg2/a/b/cpu.max", "800000 100000\n"},
        {"cg2/a/cpu.max", "300000 100000\n"}},
       15,
       3},
      {"the affinity smaller",
       "0::/a\n",
       v2,
       {{"cg2/a/cpu.max", "800000 100000\n"}},
       4,
       4},
      {"v1's quota over period",
       "4:cpu,cpuacct:/x\n",
       v1,
       {{"cpu/x/cpu.cfs_quota_us", "250000\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       15,
       3},
      {"v1 without a limit",
       "4:cpu,cpuacct:/x\n",
       v1,
       {{"cpu/x/cpu.cfs_quota_us", "-1\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       15,
       15},
      {"a mount of a group's subtree",
       "0::/outer/inner\n",
       "30 1 0:26 /outer @/cg2 rw - cgroup2 cgroup2 rw\n",
       {{"cg2/inner/cpu.max", "100000 100000\n"}},
       15,
       1},
      {"nothing to read", "", "", {}, 6, 6},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    const tTempDir dir("cpus");
    const std::string root = dir.path() + "/";
    std::string mounts = c.mounts;
    for (std::size_t at; (at = mounts.find('@')) != std::string::npos;) {
      // The root's trailing slash is dropped, since the mount lines bring their own after the "@".
      mounts.replace(at, 1, root.substr(0, root.size() - 1));
    }
    writeFile(root + "cgroup", c.cgroup);
    writeFile(root + "mountinfo", mounts);
    for (const auto& [file, text] : c.files) writeFile(root + file, text);
    EXPECT_EQ(usableCpus(c.cpus, (root + "cgroup").c_str(),
                         (root + "mountinfo").c_str()),
              c.expected);
  }
}

}  // namespace
