/*
 * Works out how many cores and how much memory this process may count on, by starting from what
 * the machine reports and lowering it with each tighter bound found. this_process_share gathers
 * the affinity mask and Slurm's value and hands them to machine_share, which reads the cgroup and
 * meminfo files under a root folder. The helpers report a missing or unlimited setting as nullopt
 * or 0, and such values never tighten a bound.
 */
#include "campaign/campaign_resources.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace zelk {

namespace {

std::optional<std::string> read_first_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  // An empty file counts as unreadable, because getline then fails.
  if (!f || !std::getline(f, line)) return std::nullopt;
  return line;
}

std::optional<double> to_number(const std::string& text) {
  // Accepts plain digits only, which is how "max", "-1" and an empty text come out as no value. A
  // sign, a decimal point or a blank also rejects the text.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  try {
    return std::stod(text);
  } catch (...) {
    return std::nullopt;
  }
}

// The cgroup folders of the process from /proc/self/cgroup: for version 2 ("0::/path") the
// unified folder, for version 1 the cpu and memory controllers' folders; each with its parents.
struct CgroupPaths {
  std::vector<std::string> unified, cpu, memory;  // innermost first
};

std::vector<std::string> with_parents(const std::string& base, std::string rel) {
  std::vector<std::string> out;
  while (true) {
    // For base B and rel "/a/b" the result is B/a/b, B/a, B/. The root is pushed before the loop
    // ends, so at least one folder is returned, even for an empty rel.
    out.push_back(base + rel);
    if (rel.empty() || rel == "/") break;
    const std::size_t slash = rel.find_last_of('/');
    rel = slash == 0 || slash == std::string::npos ? "/" : rel.substr(0, slash);
  }
  return out;
}

CgroupPaths cgroup_paths(const std::string& root) {
  CgroupPaths p;
  std::ifstream f(root + "/proc/self/cgroup");
  const std::string sys = root + "/sys/fs/cgroup";
  for (std::string line; std::getline(f, line);) {
    // A line has the form id:controllers:path, for instance "4:cpu,cpuacct:/x". Splitting at the
    // first two colons leaves any later colon in the path. Lines with fewer colons are skipped.
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string rel = line.substr(b + 1);
    // Id 0 with no controllers marks the version 2 line. On a machine using both versions the loop
    // fills the unified and the version 1 lists, and all of them are searched for limits.
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      p.unified = with_parents(sys, rel);
      continue;
    }
    std::istringstream names(controllers);
    for (std::string c; std::getline(names, c, ',');) {
      if (c == "cpu") p.cpu = with_parents(sys + "/cpu", rel);
      if (c == "memory") p.memory = with_parents(sys + "/memory", rel);
    }
  }
  return p;
}

// The smallest whole number of cores a CPU quota allows; 0 when no folder sets one.
int quota_cores(const CgroupPaths& p) {
  double best = 0.0;
  auto take = [&best](double quota, double period) {
    if (quota > 0.0 && period > 0.0) {
      // A partial core rounds up: quota 250000 over period 100000 is 2.5 and gives 3, while 50000
      // gives 1. `best` at 0 means no quota seen yet, so the first is taken as it is and later
      // ones can only lower it.
      const double cores = std::max(1.0, std::ceil(quota / period));
      best = best == 0.0 ? cores : std::min(best, cores);
    }
  };
  for (const auto& dir : p.unified) {
    const auto line = read_first_line(dir + "/cpu.max");
    if (!line) continue;
    std::istringstream in(*line);
    std::string quota, period;
    in >> quota >> period;
    const auto q = to_number(quota);
    const auto t = to_number(period);
    if (q && t) take(*q, *t);  // "max 100000": no quota
  }
  for (const auto& dir : p.cpu) {
    const auto quota = read_first_line(dir + "/cpu.cfs_quota_us");
    const auto period = read_first_line(dir + "/cpu.cfs_period_us");
    if (!quota || !period) continue;
    const auto q = to_number(*quota);  // "-1": no quota
    const auto t = to_number(*period);
    if (q && t) take(*q, *t);
  }
  return static_cast<int>(best);
}

// The smallest memory limit in bytes of the cgroup folders; 0 when none is set.
double cgroup_memory_limit(const CgroupPaths& p) {
  double best = 0.0;
  auto take = [&best](const std::optional<std::string>& line) {
    if (!line) return;
    const auto v = to_number(*line);  // "max": no limit
    // Version 1 writes a huge number (about 2^63) for no limit.
    if (v && *v > 0.0 && *v < 1e18) best = best == 0.0 ? *v : std::min(best, *v);
  };
  for (const auto& dir : p.unified) take(read_first_line(dir + "/memory.max"));
  for (const auto& dir : p.memory) take(read_first_line(dir + "/memory.limit_in_bytes"));
  return best;
}

double meminfo_available_bytes(const std::string& root) {
  std::ifstream f(root + "/proc/meminfo");
  for (std::string name; f >> name;) {
    double value = 0.0;
    std::string unit;
    f >> value >> unit;
    // The value is given in units of 1024 bytes. The result is 0 when the file or the entry is
    // absent, which machine_share reads as unknown.
    if (name == "MemAvailable:") return value * 1024.0;
  }
  return 0.0;
}

}  // namespace

MachineShare machine_share(const std::string& root, int affinity_cores,
                           const std::string& slurm_cpus) {
  MachineShare s;
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  s.cores = static_cast<int>(std::max<long>(online, 1));
  s.cores_from = "online";
  // A bound takes effect only when it is at least 1 and strictly below the current count, so on a
  // tie the earlier source keeps the credit. With 64 online, affinity 16, no quota and Slurm 8,
  // the result is 8 from "slurm".
  auto bound = [&s](int cores, const char* from) {
    if (cores >= 1 && cores < s.cores) {
      s.cores = cores;
      s.cores_from = from;
    }
  };
  bound(affinity_cores, "affinity");
  const CgroupPaths paths = cgroup_paths(root);
  bound(quota_cores(paths), "cgroup");
  // The cap at 1e6 comes before the cast, since converting a double too large for int is undefined
  // behaviour.
  if (const auto n = to_number(slurm_cpus)) bound(static_cast<int>(std::min(*n, 1e6)), "slurm");

  const double available = meminfo_available_bytes(root);
  const double limit = cgroup_memory_limit(paths);
  const double gb = 1024.0 * 1024.0 * 1024.0;
  if (available > 0.0) {
    s.memory_gb = available / gb;
    s.memory_from = "meminfo";
  }
  // The cgroup limit wins when it is below the available memory or when that is unknown. With
  // neither, memory_gb stays 0 and memory_from empty, and callers must treat that as no knowledge,
  // not as no memory.
  if (limit > 0.0 && (available <= 0.0 || limit < available)) {
    s.memory_gb = limit / gb;
    s.memory_from = "cgroup";
  }
  return s;
}

MachineShare this_process_share() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed call gives 0, which bound ignores. The empty root below makes the paths start at the
  // real /proc and /sys.
  const int affinity = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  const char* slurm = std::getenv("SLURM_CPUS_ON_NODE");
  return machine_share("", affinity, slurm ? slurm : "");
}

}  // namespace zelk
