#include "Common/UsableCpus.h"

#include <sched.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct tMount {
  std::string root;   // Of the hierarchy, mounted here.
  std::string point;  // Where it is mounted.
};

// The first two words of file; none when it cannot be read.
std::vector<std::string> wordsOf(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> words;
  std::string word;
  while (words.size() < 2 && in >> word) words.push_back(word);
  return words;
}

bool parseCount(const std::string& text, std::int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The CPUs a quota of quota in every period allows, rounded up; 0 for no
// limit.
unsigned cpusOfQuota(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  const std::int64_t cpus = (quota + period - 1) / period;
  return cpus > 0xFFFF ? 0xFFFF : static_cast<unsigned>(cpus);
}

// The quota that the control group at dir sets; 0 for none.
unsigned quotaAt(const std::string& dir, bool v2) {
  std::int64_t quota, period;
  if (v2) {
    const std::vector<std::string> max = wordsOf(dir + "/cpu.max");
    if (max.size() != 2 || !parseCount(max[0], quota) ||
        !parseCount(max[1], period)) {
      return 0;  // "max": no limit.
    }
    return cpusOfQuota(quota, period);
  }
  const std::vector<std::string> q = wordsOf(dir + "/cpu.cfs_quota_us");
  const std::vector<std::string> p = wordsOf(dir + "/cpu.cfs_period_us");
  if (q.empty() || p.empty() || !parseCount(q[0], quota) ||
      !parseCount(p[0], period)) {
    return 0;  // -1: no limit.
  }
  return cpusOfQuota(quota, period);
}

// The smallest quota from the group at path in the hierarchy mounted so up
// to the mount's root; 0 for none.
unsigned smallestQuota(const tMount& mount, std::string path, bool v2) {
  if (mount.root != "/" &&
      path.compare(0, mount.root.size(), mount.root) == 0) {
    path.erase(0, mount.root.size());
  }
  unsigned least = 0;
  for (;;) {
    const unsigned here = quotaAt(mount.point + path, v2);
    if (here != 0 && (least == 0 || here < least)) least = here;
    const std::size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos) break;
    path.erase(slash);
  }
  return least;
}

bool hasItem(const std::string& list, const std::string& item) {
  std::istringstream in(list);
  std::string each;
  while (std::getline(in, each, ',')) {
    if (each == item) return true;
  }
  return false;
}

}  // namespace

unsigned usableCpus(unsigned cpus, const char* cgroupFile,
                    const char* mountInfoFile) {
  // The hierarchies a CPU quota may be set in: v2's one, v1's with "cpu".
  tMount v2Mount, v1Mount;
  bool hasV2 = false, hasV1 = false;
  std::ifstream mounts(mountInfoFile);
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type, source, options;
    fields >> type >> source >> options;
    if (type == "cgroup2" && !hasV2) {
      v2Mount = {root, point};
      hasV2 = true;
    } else if (type == "cgroup" && hasItem(options, "cpu") && !hasV1) {
      v1Mount = {root, point};
      hasV1 = true;
    }
  }
  unsigned least = 0;
  std::ifstream groups(cgroupFile);
  for (std::string line; std::getline(groups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    unsigned here = 0;
    if (controllers.empty() && line.compare(0, first, "0") == 0 && hasV2) {
      here = smallestQuota(v2Mount, path, true);
    } else if (hasV1 && hasItem(controllers, "cpu")) {
      here = smallestQuota(v1Mount, path, false);
    }
    if (here != 0 && (least == 0 || here < least)) least = here;
  }
  if (least != 0 && least < cpus) cpus = least;
  return cpus == 0 ? 1 : cpus;
}

unsigned usableCpus() {
  cpu_set_t set;
  // More CPUs than a set holds: the machine's count, at least.
  unsigned cpus = std::thread::hardware_concurrency();
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = static_cast<unsigned>(CPU_COUNT(&set));
  }
  return usableCpus(cpus, "/proc/self/cgroup", "/proc/self/mountinfo");
}
