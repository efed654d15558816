/*
 * Answers requests about a Linux machine from /proc, /sys, /etc, /dev and a few system calls,
 * reading its sources afresh on each call and caching nothing here. Helpers in the unnamed
 * namespace turn one source into a value; the functions after them fill records and wrap these in
 * an ApiResponse. A source that cannot be read shows up as "Unknown", a zero or a missing entry,
 * and only process_kill answers with a failure. Process data come from process_table: process_list
 * sorts and cuts its sample, while process_kill consults it before sending a signal.
 */
#include "processes/system_info_service.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "processes/system_info_process_table.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/utf8.hpp"
#include "support/url/host_name.hpp"

extern char** environ;

namespace tamrik::system_info_service {
namespace {

constexpr std::string_view kUnknown = "Unknown";

// Copies the stream to its end instead of asking for a size first, because files under /proc
// report a size of zero. Null means the file could not be opened; an empty file gives an empty
// text.
std::optional<std::string> read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// The value of the line "KEY=..." of an os-release style file, every double quote removed.
std::optional<std::string> release_value(const std::string& path, std::string_view key) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // The key carries its '=' and must start the line, so "NAME=" does not match
        // "PRETTY_NAME=". The first match wins: VERSION_ID="22.04" gives 22.04.
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        return value;
    }
    return std::nullopt;
}

std::string release_fact(std::string_view os_key, std::string_view lsb_key) {
    // An empty value still counts as found; the second file is tried only when the first is
    // missing or lacks the key.
    if (auto value = release_value("/etc/os-release", os_key)) return *value;
    if (auto value = release_value("/etc/lsb-release", lsb_key)) return *value;
    return std::string(kUnknown);
}

// Figures in kB of /proc/meminfo, in bytes.
std::map<std::string, std::uint64_t> memory_figures() {
    std::map<std::string, std::uint64_t> out;
    std::istringstream lines(read_text("/proc/meminfo").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // strtoull skips the blanks after the colon and stops at the unit: "MemTotal:   2048 kB"
        // is stored as 2097152.
        out[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 1, nullptr, 10) * 1024;
    }
    return out;
}

struct Cpus {
    std::uint32_t count = 0;
    std::string brand;
    std::uint64_t mhz = 0;
};

// Counts the "processor" lines, but takes brand and frequency from the first processor's block
// alone.
Cpus cpus() {
    Cpus out;
    std::istringstream lines(read_text("/proc/cpuinfo").value_or(""));
    bool first = true;
    std::optional<std::uint64_t> first_mhz;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Keys are padded with tabs before the colon. For a key of blanks only, npos + 1 wraps to
        // 0 and the whole key is erased.
        key.erase(key.find_last_not_of(" \t") + 1);
        // Skips the colon and the one blank after it. A line that ends at its colon has no such
        // position, and substr would throw there, so the value is empty.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "processor") {
            // Tested before the count goes up, so it holds for the first block and turns false at
            // the second "processor" line.
            first = out.count == 0;
            ++out.count;
        } else if (first && key == "model name" && out.brand.empty()) {
            out.brand = value;
        } else if (first && key == "cpu MHz" && !first_mhz) {
            // The fraction is cut off, not rounded: "2899.998" gives 2899.
            first_mhz = static_cast<std::uint64_t>(std::strtod(value.c_str(), nullptr));
        }
    }
    // The current frequency of the first CPU, from its frequency driver when it has one (kHz).
    if (auto khz = read_text("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq"))
        out.mhz = std::strtoull(khz->c_str(), nullptr, 10) / 1000;
    else out.mhz = first_mhz.value_or(0);
    // Without a single "processor" line the other figures are dropped too, even a frequency just
    // read from /sys.
    if (out.count == 0) {
        out.brand = std::string(kUnknown);
        out.mhz = 0;
    }
    return out;
}

// The product, or UINT64_MAX when it does not fit, so that a huge size cannot wrap round to a
// small one.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return UINT64_MAX;
    return out;
}

// The mount table writes blanks and backslashes inside a field as octal escapes:
// "/media/My\040Disk" becomes "/media/My Disk". One pass from left to right keeps decoded
// characters from being read again: "\134040" becomes "\040", not a space.
std::string unescape_mount_point(std::string_view text) {
    static const std::pair<std::string_view, char> kEscapes[] = {{"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [escape, c] : kEscapes)
            if (text.substr(i, 4) == escape) {
                out += c;
                i += 4;
                replaced = true;
                break;
            }
        if (!replaced) out += text[i++];
    }
    return out;
}

// Leaves out kernel and memory file systems, disc and squashfs images and network shares. Below
// /run only /run/media is kept, where desktop systems mount removable drives.
bool skipped_mount(const std::string& device, const std::string& mount_point, const std::string& type) {
    static const std::set<std::string> kSkippedTypes = {"rootfs", "sysfs", "proc", "devtmpfs", "cgroup", "cgroup2",
                                                        "pstore", "squashfs", "rpc_pipefs", "iso9660", "tmpfs",
                                                        "cifs", "nfs", "nfs4"};
    if (kSkippedTypes.count(type)) return true;
    if (mount_point.starts_with("/sys") || mount_point.starts_with("/proc")) return true;
    if (mount_point.starts_with("/run") && !mount_point.starts_with("/run/media")) return true;
    return device.starts_with("sunrpc");
}

// Entries in by-id are symbolic links. Resolving them gives paths such as /dev/sdb1, which
// disk_info can compare with the device field of the mount table. A missing folder gives an empty
// set.
std::set<std::string> removable_devices() {
    std::set<std::string> out;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/dev/disk/by-id", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!it->path().filename().string().starts_with("usb-")) continue;
        // Kept apart from the loop's own error, so a dangling link loses one entry and does not
        // end the walk.
        std::error_code resolve_error;
        auto target = std::filesystem::canonical(it->path(), resolve_error);
        if (!resolve_error) out.insert(target.string());
    }
    return out;
}

}  // namespace

std::string status_text(char state) {
    switch (state) {
    case 'R': return "Run";
    case 'S': return "Sleep";
    case 'I': return "Idle";
    case 'D': return "UninterruptibleDiskSleep";
    case 'Z': return "Zombie";
    case 'T': return "Stop";
    case 't': return "Tracing";
    case 'X':
    case 'x': return "Dead";
    case 'K': return "Wakekill";
    case 'W': return "Waking";
    case 'P': return "Parked";
    // The cast through unsigned char keeps a byte above 127 from becoming a huge number where char
    // is signed. 'Q' gives "Unknown(81)".
    default: return fmt::format("Unknown({})", static_cast<unsigned>(static_cast<unsigned char>(state)));
    }
}

ApiResponse system_info() {
    SystemInfo info;
    info.os_name = release_fact("NAME=", "DISTRIB_ID=");
    info.os_version = release_fact("VERSION_ID=", "DISTRIB_RELEASE=");
    utsname names{};
    info.kernel_version = ::uname(&names) == 0 ? std::string(names.release) : std::string(kUnknown);
    info.hostname = host_name().value_or(std::string(kUnknown));
    // The file holds two numbers; strtod stops after the first, and the fraction is dropped:
    // "350.75 1200.10" gives 350 seconds.
    info.uptime = static_cast<std::uint64_t>(std::strtod(read_text("/proc/uptime").value_or("0").c_str(), nullptr));
    std::istringstream stat(read_text("/proc/stat").value_or(""));
    for (std::string line; std::getline(stat, line);)
        if (line.starts_with("btime ")) info.boot_time = std::strtoull(line.c_str() + 6, nullptr, 10);
    const Cpus cpu = cpus();
    info.cpu_count = cpu.count;
    info.cpu_brand = cpu.brand;
    info.cpu_frequency = cpu.mhz;
    // Not const, because operator[] inserts a zero for a figure the kernel does not list.
    auto memory = memory_figures();
    info.total_memory = memory["MemTotal"];
    info.available_memory = memory["MemAvailable"];
    // The figures are unsigned: the min makes the result 0 instead of wrapping if the available
    // figure exceeds the total.
    info.used_memory = info.total_memory - std::min(info.total_memory, info.available_memory);
    info.total_swap = memory["SwapTotal"];
    info.used_swap = info.total_swap - std::min(info.total_swap, memory["SwapFree"]);
    info.architecture = std::string(kArchitecture);
    return ApiResponse::success_with(info);
}

ApiResponse disk_info() {
    std::vector<DiskEntry> disks;
    const auto table = read_text("/proc/mounts");
    // An unreadable table, or one that is not UTF-8, is answered as a success with no disks.
    if (!table || !utf8::is_valid(*table)) return ApiResponse::success_with(disks);
    const auto removable = removable_devices();
    std::istringstream lines(*table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string device, mount_point, type;
        fields >> device >> mount_point >> type;
        // Must follow the split into fields: a decoded space would otherwise cut the mount point
        // in two.
        mount_point = unescape_mount_point(mount_point);
        if (skipped_mount(device, mount_point, type)) continue;
        struct statvfs stats {};
        int rc;
        do rc = ::statvfs(mount_point.c_str(), &stats);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) continue;
        const std::uint64_t total = saturating_product(stats.f_bsize, stats.f_blocks);
        // File systems without blocks of their own, as many virtual ones are, are not listed.
        if (total == 0) continue;
        disks.push_back(DiskEntry{utf8::lossy(device), utf8::lossy(mount_point), utf8::lossy(type), total,
                                  saturating_product(stats.f_bsize, stats.f_bavail), removable.count(device) > 0});
    }
    return ApiResponse::success_with(disks);
}

ApiResponse env_vars(const EnvVarsRequest& request) {
    std::map<std::string, std::string> variables;
    // environ itself can be null, for instance after clearenv.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // Only the first '=' separates, so "A=b=c" gives the name A and the value b=c.
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        // Names and values that are not UTF-8 are reported with replacement characters.
        variables[utf8::lossy(text.substr(0, eq))] = utf8::lossy(text.substr(eq + 1));
    }
    Json out = Json::object();
    const std::optional<std::string> prefix =
        request.prefix ? std::optional<std::string>(unicode_case::to_lower(*request.prefix)) : std::nullopt;
    // Both sides are lower-cased, so the prefix "path" finds PATH. An empty prefix matches every
    // name, like an absent one.
    for (const auto& [name, value] : variables)
        if (!prefix || unicode_case::to_lower(name).starts_with(*prefix)) out[name] = value;
    return ApiResponse::success_json(std::move(out));
}

ApiResponse process_list(const ProcessListRequest& request) {
    const std::uint64_t limit = request.limit.value_or(kDefaultProcessLimit);
    auto entries = process_table::sample_with_cpu_usage();
    // Busiest first; equal figures keep the order of the sample. The cut comes after the sort, so
    // it drops the least busy.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.cpu_usage > b.cpu_usage; });
    if (entries.size() > limit) entries.resize(static_cast<std::size_t>(limit));
    std::vector<ProcessEntry> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        // The figure is a 32-bit float: its shortest text, read back, is the JSON number.
        const double usage = std::strtod(fmt::format("{}", e.cpu_usage).c_str(), nullptr);
        out.push_back(ProcessEntry{e.pid, e.name, Json(usage), e.resident_bytes, e.virtual_bytes, status_text(e.state),
                                   e.parent_pid == 0 ? std::nullopt : std::optional<std::uint32_t>(e.parent_pid)});
    }
    return ApiResponse::success_with(out);
}

ApiResponse process_kill(std::uint32_t pid) {
    auto logger = logging::target("system_info_service");
    logger->info("Killing process: {}", pid);
    // Comes before the lookup and the signal, so the shell cannot end itself this way.
    if (process_table::is_own_task(pid)) return ApiResponse::failure("Refusing to kill the app's own process (use app_exit)");
    // Also keeps 0 from reaching kill, which would signal the caller's whole process group.
    if (pid < 5) return ApiResponse::failure("Refusing to kill critical system process");
    // Looked up before the signal, because the name is needed for the texts below and may be gone
    // once the process has ended.
    const auto entry = process_table::find(pid);
    if (!entry) return ApiResponse::failure(fmt::format("Process {} not found", pid));
    // SIGKILL cannot be caught or ignored. kill returns without waiting for the process to exit,
    // and errno is not examined: one text serves for each error.
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0)
        return ApiResponse::failure(fmt::format(
            "Could not terminate process {} ({}): insufficient permissions or protected process", pid, entry->name));
    logger->info("Process {} ({}) killed", pid, entry->name);
    return ApiResponse::success_with(fmt::format("Process {} ({}) terminated", pid, entry->name));
}

}  // namespace tamrik::system_info_service
