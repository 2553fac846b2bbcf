/*
 * Counts the CPUs in the affinity mask and lowers that count to a cgroup CPU quota when one is
 * found. usable_cpus looks for a v2 limit from the process's own group upwards, then at the top of
 * the mount, and reads the v1 files only when v2 gave nothing. A file that cannot be read comes
 * back as an empty line and counts as no limit, so the mask's count then stands.
 */
#include "fleet/cpu_budget.hpp"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantrel::fleet {
namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The cgroup folder of this process under /sys/fs/cgroup: the v2 line "0::/path".
std::string own_cgroup_v2() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return "";
}

}  // namespace

std::optional<unsigned> cpus_of_quota(long long quota_us, long long period_us) {
  if (quota_us <= 0 || period_us <= 0) return std::nullopt;
  // Rounds up: 150000 of 100000 gives 249999 / 100000 = 2, and 50000 gives 1.
  return static_cast<unsigned>(std::max(1LL, (quota_us + period_us - 1) / period_us));
}

std::optional<unsigned> cpus_of_quota(const std::string& cpu_max) {
  std::istringstream in(cpu_max);
  std::string quota;
  long long period = 0;
  // An empty text, as from a missing file, fails the extraction and means no limit.
  if (!(in >> quota >> period) || quota == "max") return std::nullopt;
  try {
    return cpus_of_quota(std::stoll(quota), period);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

unsigned usable_cpus() {
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = std::max(1, CPU_COUNT(&set));
  }
  // Each level of the cgroup tree may set a limit; the nearest one found is taken.
  std::optional<unsigned> quota;
  std::string group = own_cgroup_v2();
  // "/a/b" is tried as "/a/b", "/a" and "/"; cutting "/" gives "/" again, so the break ends the
  // walk.
  while (!quota && !group.empty()) {
    quota = cpus_of_quota(first_line("/sys/fs/cgroup" + group + "/cpu.max"));
    if (group == "/") break;
    group = group.substr(0, std::max<std::size_t>(group.rfind('/'), 1));
  }
  if (!quota) quota = cpus_of_quota(first_line("/sys/fs/cgroup/cpu.max"));
  if (!quota) {
    // A missing or unreadable number becomes -1, which cpus_of_quota takes as no limit.
    const auto read_number = [](const std::string& path) {
      try {
        return std::stoll(first_line(path));
      } catch (const std::exception&) {
        return -1LL;
      }
    };
    quota = cpus_of_quota(read_number("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"),
                          read_number("/sys/fs/cgroup/cpu/cpu.cfs_period_us"));
  }
  if (quota) cpus = std::min(cpus, *quota);
  return std::max(1u, cpus);
}

}  // namespace vantrel::fleet
