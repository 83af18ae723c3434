// How many CPUs this process may keep busy.
#ifndef COMMON_USABLECPUS_H_
#define COMMON_USABLECPUS_H_

// The CPUs this process may run on (sched_getaffinity), fewer where the
// smallest CPU quota of its control groups, from its own up to the root,
// allows less time (cgroup v2's cpu.max, v1's cfs quota over period),
// rounded up. At least 1.
unsigned usableCpus();

// The same from the texts of /proc/self/cgroup and /proc/self/mountinfo,
// the files read below the mount points they name, for a process that
// may run on cpus CPUs.
unsigned usableCpus(unsigned cpus, const char* cgroupFile,
                    const char* mountInfoFile);

#endif  // COMMON_USABLECPUS_H_
