// What this process may use of the machine: the cores it may run on and the memory it may take.
// A runner inside a Slurm allocation, under taskset or in a container sees every core and all
// the memory of the node through sysconf and /proc/meminfo; the real bounds are the affinity
// mask, the cgroup's CPU quota and memory limit, and Slurm's count of the allocation's cores.
// Every reading here is the smallest bound that applies; one that cannot be read is left out.
#pragma once

#include <optional>
#include <string>

namespace zelk {

struct MachineShare {
  int cores = 1;               // at least 1
  double memory_gb = 0.0;      // 0: unknown
  std::string cores_from;      // what bound the cores: "affinity", "cgroup", "slurm", "online"
  std::string memory_from;     // "meminfo" or "cgroup"
};

// The files read, under `root` (tests give a folder that imitates /proc and /sys):
//   root/proc/self/cgroup, root/proc/meminfo, and the cgroup's folder under root/sys/fs/cgroup
//   with cpu.max and memory.max (version 2) or cpu/cpu.cfs_quota_us, cpu/cpu.cfs_period_us and
//   memory/memory.limit_in_bytes (version 1), each level up to the root (a limit of a parent
//   folder bounds its children too).
// `affinity_cores` is the number of cores of the process's affinity mask (0: unknown) and
// `slurm_cpus` the value of SLURM_CPUS_ON_NODE (empty when not set).
MachineShare machine_share(const std::string& root, int affinity_cores,
                           const std::string& slurm_cpus);

// The share of this process: affinity from sched_getaffinity, the real /proc and /sys.
MachineShare this_process_share();

}  // namespace zelk
