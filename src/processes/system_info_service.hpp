// Facts of the computer the shell runs on: the system, its disks, the environment, the process table,
// and ending one process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/types.hpp"
#include "support/json/record.hpp"

namespace tamrik::system_info_service {

// Fixed when the program is built, not asked of the running kernel.
inline constexpr std::string_view kArchitecture = "x86_64";
inline constexpr std::uint64_t kDefaultProcessLimit = 50;

struct SystemInfo {
    std::string os_name;
    std::string os_version;
    std::string kernel_version;
    std::string hostname;
    // Whole seconds since boot; boot_time is the moment of boot in seconds since the Unix epoch.
    std::uint64_t uptime = 0;
    std::uint64_t boot_time = 0;
    std::uint32_t cpu_count = 0;
    std::string cpu_brand;
    // In MHz, for the first CPU only; 0 when no source gives it.
    std::uint64_t cpu_frequency = 0;
    // Memory and swap figures are in bytes. Used memory is the total less the available part, so
    // cache the kernel can reclaim does not count as used.
    std::uint64_t total_memory = 0;
    std::uint64_t used_memory = 0;
    std::uint64_t available_memory = 0;
    std::uint64_t total_swap = 0;
    std::uint64_t used_swap = 0;
    std::string architecture;
};

struct DiskEntry {
    std::string name;
    std::string mount_point;
    std::string file_system;
    // In bytes, held at UINT64_MAX if the product of block size and count overflows.
    std::uint64_t total_space = 0;
    std::uint64_t available_space = 0;
    // True when a "usb-" link in /dev/disk/by-id resolves to this device; other kinds of removable
    // media are not recognised.
    bool is_removable = false;
};

struct EnvVarsRequest {
    // Compared without regard to case; when absent, all variables are returned.
    std::optional<std::string> prefix;
};

struct ProcessListRequest {
    // Applied after sorting by CPU usage. Absent means kDefaultProcessLimit, and 0 gives an empty
    // list.
    std::optional<std::uint64_t> limit;
};

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string name;
    Json cpu_usage;  // a 32-bit figure, written in its own shortest form
    // Resident bytes, the part held in RAM; virtual_memory is the size of the whole address space.
    std::uint64_t memory_usage = 0;
    std::uint64_t virtual_memory = 0;
    std::string status;
    // Absent when the table gives parent 0, as for the first process of the system.
    std::optional<std::uint32_t> parent_pid;
};

// The status text of a one-letter process state (0 for an empty state field).
std::string status_text(char state);

ApiResponse system_info();
ApiResponse disk_info();
ApiResponse env_vars(const EnvVarsRequest& request);
ApiResponse process_list(const ProcessListRequest& request);
ApiResponse process_kill(std::uint32_t pid);

}  // namespace tamrik::system_info_service

TAMRIK_RECORD(tamrik::system_info_service::SystemInfo, os_name, os_version, kernel_version, hostname, uptime,
              boot_time, cpu_count, cpu_brand, cpu_frequency, total_memory, used_memory, available_memory,
              total_swap, used_swap, architecture);
TAMRIK_RECORD(tamrik::system_info_service::DiskEntry, name, mount_point, file_system, total_space, available_space,
              is_removable);
TAMRIK_RECORD(tamrik::system_info_service::EnvVarsRequest, prefix);
TAMRIK_RECORD(tamrik::system_info_service::ProcessListRequest, limit);
TAMRIK_RECORD(tamrik::system_info_service::ProcessEntry, pid, name, cpu_usage, memory_usage, virtual_memory, status,
              parent_pid);
