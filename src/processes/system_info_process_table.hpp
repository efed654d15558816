// The system's process table read from /proc: one entry per process and one per further thread, with
// CPU use from two samples of the table.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamrik::system_info_service::process_table {

// The pause between the two samples of the CPU figures: long enough that a busy process has used
// several clock ticks (10 ms each), short enough for a page that lists processes on demand.
inline constexpr std::chrono::milliseconds kCpuSampleInterval{250};

struct Entry {
    std::uint32_t pid = 0;         // the thread id for a thread entry
    std::string name;              // the short name (comm)
    char state = 0;
    std::uint32_t parent_pid = 0;  // the process of a thread entry
    std::uint64_t cpu_ticks = 0;   // user and system time, in clock ticks
    std::uint64_t resident_bytes = 0;
    std::uint64_t virtual_bytes = 0;
    float cpu_usage = 0;           // percent of one CPU between two samples
};

// One reading of the table (cpu_usage 0).
std::vector<Entry> sample();
// Two readings kCpuSampleInterval apart; the second with each entry's CPU use over the pause.
std::vector<Entry> sample_with_cpu_usage();
// The entry of one id (process or thread) in a new reading.
std::optional<Entry> find(std::uint32_t id);
// Whether the id is the shell's own process or one of its threads.
bool is_own_task(std::uint32_t id);

}  // namespace tamrik::system_info_service::process_table
