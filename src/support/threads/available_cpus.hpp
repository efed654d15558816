// How many CPUs this process may really use: the CPUs of its affinity mask, limited by a control-group
// CPU quota (cgroup v2 cpu.max or v1 cpu.cfs_quota_us) on its own group or any group above it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tamrik::cpus {

// At least 1.
std::size_t available();

// The whole CPUs a quota allows ("max 100000" and "-1" mean no limit); none without a limit. The quota is
// rounded down but never below 1.
std::optional<std::size_t> from_cpu_max(const std::string& cpu_max);
std::optional<std::size_t> from_cfs(long long quota_us, long long period_us);

}  // namespace tamrik::cpus
