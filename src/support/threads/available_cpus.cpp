/*
 * Counts the usable CPUs as the smaller of two figures: the size of the affinity mask and the
 * tightest control-group quota. For the quota, find_mounts locates the cgroup file systems,
 * /proc/self/cgroup names the process's group in each hierarchy, group_folder joins the two into a
 * path, and smallest_limit reads the limits from there up to the mount point. Anything that can't
 * be read or parsed counts as no limit, so the affinity figure then stands alone.
 */
#include "support/threads/available_cpus.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace tamrik::cpus {
namespace {

std::size_t affinity_count() {
    // Masks grow for machines with more CPUs than the default set holds.
    for (std::size_t cpus = CPU_SETSIZE; cpus <= (1u << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        // CPU_ALLOC leaves the memory uninitialised, so the set is cleared before use.
        CPU_ZERO_S(size, set);
        int rc = ::sched_getaffinity(0, size, set);
        std::size_t count = rc == 0 ? static_cast<std::size_t>(CPU_COUNT_S(size, set)) : 0;
        CPU_FREE(set);
        if (rc == 0) return std::max<std::size_t>(count, 1);
        // EINVAL is the kernel's sign that the mask is too small, so the next round doubles it.
        // Another error would not go away with size and leads to the count of online CPUs.
        if (errno != EINVAL) break;
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

// A missing or empty file gives none, which lets the walk pass folders that have no limit file,
// such as the root group.
std::optional<std::string> read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

struct Mount {
    std::string root;   // the folder of the hierarchy mounted there
    std::string point;  // where it is mounted
};

// The cgroup v2 mount and the v1 mount holding the cpu controller, from /proc/self/mountinfo.
void find_mounts(std::optional<Mount>& v2, std::optional<Mount>& v1_cpu) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point, word;
        fields >> id >> parent >> devno >> root >> point;
        // The number of optional fields before the "-" varies from line to line, so the type can't
        // be found by position and the words are skipped up to that mark.
        while (fields >> word && word != "-") {
        }
        std::string type, source, options;
        fields >> type >> source >> options;
        if (type == "cgroup2" && !v2) v2 = Mount{root, point};
        // The first matching mount is kept. The options are compared word by word, so "cpuset" or
        // "cpuacct" alone does not pass for "cpu".
        if (type == "cgroup" && !v1_cpu) {
            std::istringstream opts(options);
            std::string opt;
            while (std::getline(opts, opt, ','))
                if (opt == "cpu") v1_cpu = Mount{root, point};
        }
    }
}

// The folder of the group under the mount, when the group lies inside what is mounted.
std::optional<std::string> group_folder(const Mount& mount, const std::string& group) {
    // With root "/pod", mount point "/sys/fs/cgroup" and group "/pod/app", the shared "/pod" is
    // dropped and the folder is "/sys/fs/cgroup/app".
    std::string relative = group;
    if (mount.root != "/") {
        if (relative.compare(0, mount.root.size(), mount.root) != 0) return std::nullopt;
        relative = relative.substr(mount.root.size());
    }
    return mount.point + relative;
}

// Walks from the group's folder up to the mount point, taking the smallest limit met.
template <typename ReadLimit>
std::optional<std::size_t> smallest_limit(const std::string& top, std::string folder, ReadLimit read_limit) {
    std::optional<std::size_t> best;
    for (;;) {
        // A group may set a looser quota than one above it, so the walk goes on after finding a
        // limit. From "/sys/fs/cgroup/a/b" it reads b, then a, then the mount point itself.
        if (auto limit = read_limit(folder)) best = best ? std::min(*best, *limit) : *limit;
        if (folder.size() <= top.size()) break;
        auto slash = folder.rfind('/');
        if (slash == std::string::npos || slash < top.size()) break;
        folder.resize(slash);
    }
    return best;
}

std::optional<std::size_t> quota_limit() {
    std::optional<Mount> v2, v1;
    find_mounts(v2, v1);
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::optional<std::size_t> best;
    auto take = [&](std::optional<std::size_t> limit) {
        if (limit) best = best ? std::min(*best, *limit) : *limit;
    };
    while (std::getline(in, line)) {
        auto first = line.find(':');
        // A line has the form "4:cpu,cpuacct:/a" or, for v2, "0::/a". Just the first two colons
        // separate fields, so a group name may contain more.
        auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string hierarchy = line.substr(0, first);
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string group = line.substr(second + 1);
        while (group.size() > 1 && group.back() == '/') group.pop_back();
        if (hierarchy == "0" && controllers.empty() && v2) {
            // The root group is passed as an empty string, so the folder equals the mount point
            // without a trailing slash.
            if (auto folder = group_folder(*v2, group == "/" ? "" : group))
                take(smallest_limit(v2->point, *folder, [](const std::string& dir) -> std::optional<std::size_t> {
                    auto text = read_first_line(dir + "/cpu.max");
                    return text ? from_cpu_max(*text) : std::nullopt;
                }));
            continue;
        }
        std::istringstream list(controllers);
        std::string controller;
        bool has_cpu = false;
        while (std::getline(list, controller, ','))
            if (controller == "cpu") has_cpu = true;
        // A system may mount both cgroup versions at once, so v1 lines are weighed too and take
        // keeps the smaller limit.
        if (has_cpu && v1) {
            if (auto folder = group_folder(*v1, group == "/" ? "" : group))
                take(smallest_limit(v1->point, *folder, [](const std::string& dir) -> std::optional<std::size_t> {
                    auto quota = read_first_line(dir + "/cpu.cfs_quota_us");
                    auto period = read_first_line(dir + "/cpu.cfs_period_us");
                    if (!quota || !period) return std::nullopt;
                    try {
                        return from_cfs(std::stoll(*quota), std::stoll(*period));
                    } catch (const std::exception&) {
                        return std::nullopt;
                    }
                }));
        }
    }
    return best;
}

}  // namespace

std::optional<std::size_t> from_cfs(long long quota_us, long long period_us) {
    if (quota_us <= 0 || period_us <= 0) return std::nullopt;
    // A quota of 250000 in a period of 100000 gives 2. One of 50000 divides to 0 and is raised to
    // 1.
    return std::max<std::size_t>(static_cast<std::size_t>(quota_us / period_us), 1);
}

std::optional<std::size_t> from_cpu_max(const std::string& cpu_max) {
    std::istringstream in(cpu_max);
    std::string quota;
    // Used when the line holds a quota alone, since extraction at the end of the text leaves the
    // variable unchanged.
    long long period = 100000;
    if (!(in >> quota) || quota == "max") return std::nullopt;
    in >> period;
    try {
        return from_cfs(std::stoll(quota), period);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::size_t available() {
    std::size_t count = affinity_count();
    // With 8 CPUs in the mask and a quota of 2 the result is 2; a quota above 8 changes nothing.
    if (auto quota = quota_limit()) count = std::min(count, *quota);
    return std::max<std::size_t>(count, 1);
}

}  // namespace tamrik::cpus
