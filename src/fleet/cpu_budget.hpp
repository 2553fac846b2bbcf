#pragma once

#include <optional>
#include <string>

namespace vantrel::fleet {

// The CPUs this process may use: those of its affinity mask (`taskset`, a container's cpuset),
// fewer when a cgroup CPU quota allows less (a container's CPU limit; the quota rounded up).
// At least 1. A scan's default -j: one worker per usable CPU, not per core of the machine.
unsigned usable_cpus();

// The CPUs a cgroup quota allows: cgroup v2's "cpu.max" text ("max 100000", "150000 100000")
// or cgroup v1's quota and period in microseconds; none when there is no limit.
std::optional<unsigned> cpus_of_quota(const std::string& cpu_max);
std::optional<unsigned> cpus_of_quota(long long quota_us, long long period_us);

}  // namespace vantrel::fleet
