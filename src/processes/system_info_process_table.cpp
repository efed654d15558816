/*
 * Reads processes and threads from the stat files under /proc. sample walks the process
 * directories and their task directories and hands each stat file to read_stat; find and
 * sample_with_cpu_usage are built on its readings. Nothing is kept between calls, and a process
 * may end during a walk, so an entry whose file can't be read is left out.
 */
#include "processes/system_info_process_table.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace tamrik::system_info_service::process_table {
namespace {

// Picks the process and thread directories: "1234" gives 1234, while names such as "self" or
// "meminfo" give nothing.
std::optional<std::uint32_t> numeric_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(name));
}

// Reads a stat line "pid (comm) state ppid ..." of /proc.
std::optional<Entry> read_stat(const std::filesystem::path& path, std::uint32_t id) {
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    // The name may itself hold spaces and parentheses, so it runs to the last ")": "12 (a) b) S 1"
    // gives the name "a) b".
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    Entry entry;
    entry.pid = id;
    entry.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;) rest.push_back(field);
    // Fields from the state on: state 0, ppid 1, utime 11, stime 12, vsize 20, rss 21.
    if (rest.size() < 22) return std::nullopt;
    entry.state = rest[0].empty() ? 0 : rest[0][0];
    entry.parent_pid = static_cast<std::uint32_t>(std::stoul(rest[1]));
    entry.cpu_ticks = std::stoull(rest[11]) + std::stoull(rest[12]);
    entry.virtual_bytes = std::stoull(rest[20]);
    // The file counts resident memory in pages: 250 pages of 4096 bytes are 1024000 bytes.
    entry.resident_bytes = std::stoull(rest[21]) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return entry;
}

}  // namespace

std::vector<Entry> sample() {
    std::vector<Entry> out;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto pid = numeric_name(it->path());
        if (!pid) continue;
        auto process = read_stat(it->path() / "stat", *pid);
        if (!process) continue;  // ended meanwhile
        out.push_back(*process);
        // Has its own error code, so a process that ends here stops only the walk of its threads.
        std::error_code task_error;
        for (auto task = std::filesystem::directory_iterator(it->path() / "task", task_error);
             !task_error && task != std::filesystem::directory_iterator(); task.increment(task_error)) {
            const auto tid = numeric_name(task->path());
            // The task directory lists the main thread too, under the process id, and that entry
            // is already in the list.
            if (!tid || *tid == *pid) continue;
            if (auto thread = read_stat(task->path() / "stat", *tid)) {
                // A thread's stat line names the parent of the whole process, so it is replaced by
                // the owning process.
                thread->parent_pid = *pid;
                out.push_back(*thread);
            }
        }
    }
    return out;
}

std::vector<Entry> sample_with_cpu_usage() {
    std::map<std::uint32_t, std::uint64_t> before;
    for (const auto& entry : sample()) before[entry.pid] = entry.cpu_ticks;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kCpuSampleInterval);
    auto after = sample();
    // The measured time is used because the sleep may overrun and the second reading takes time as
    // well.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (auto& entry : after) {
        auto earlier = before.find(entry.pid);
        if (earlier == before.end() || entry.cpu_ticks < earlier->second) continue;  // new, or a reused id
        // With 100 ticks a second, 25 ticks in 0.25 seconds give 100 percent. A process entry sums
        // its threads, so it can go above 100.
        entry.cpu_usage =
            static_cast<float>(static_cast<double>(entry.cpu_ticks - earlier->second) / ticks_per_second / seconds * 100.0);
    }
    return after;
}

// Takes a whole reading for one id, and cpu_usage stays 0.
std::optional<Entry> find(std::uint32_t id) {
    for (auto& entry : sample())
        if (entry.pid == id) return entry;
    return std::nullopt;
}

bool is_own_task(std::uint32_t id) {
    if (id == static_cast<std::uint32_t>(::getpid())) return true;
    std::error_code error;
    // An error while looking counts as not our own.
    return std::filesystem::exists(std::filesystem::path("/proc/self/task") / std::to_string(id), error);
}

}  // namespace tamrik::system_info_service::process_table
