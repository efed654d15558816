// Runs a program in a child process held to limits, so that work that would fill the disk, exhaust memory
// or block for ever ends inside the test: a small private tmpfs as the only writable folder (or, where no
// mount can be made, a file-size limit), an address-space limit, an open-file limit and a deadline.
//
// The deadline is of processor time, which a busy machine does not use up: work that runs too long ends
// as it would on an idle machine, and work that takes its time on a loaded one is not cut short. Each
// process may use the deadline on every processor this one may run on (its threads share one count). A
// run that waits without working ends at a wall-clock guard many times as long.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tamrik::testing {

struct Limits {
    std::optional<std::string> disk_folder;  // gets a tmpfs of disk_bytes, visible to the child only
    std::size_t disk_bytes = 16 << 20;
    std::optional<std::size_t> disk_inodes;  // of the tmpfs, its root folder included (no limit without a tmpfs)
    std::size_t memory_bytes = std::size_t{2} << 30;
    std::optional<rlim_t> open_files;
    unsigned deadline_seconds = 60;  // of processor time on each usable processor, for each process of the run
};

// How many times the deadline a run may take by the clock, waiting, before it is ended.
constexpr unsigned kWaitingGuardFactor = 10;

// Whether a run's peak tells what the program holds. A sanitizer's shadow memory and the freed blocks it
// keeps back multiply the resident size, so a sanitized build neither limits the address space nor
// holds a run to a peak.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPeakIsTheProgramsOwn = false;
#else
inline constexpr bool kPeakIsTheProgramsOwn = true;
#endif

struct LimitedRun {
    bool exited = false;  // false: killed (the deadline, a signal, an abort)
    int status = -1;
    int signal = 0;
    bool on_tmpfs = false;  // the disk limit was a private tmpfs, not a file-size limit
    std::string out;        // standard output
    // The most memory the run held at once: the resident size of its largest process at its peak.
    std::size_t peak_bytes = 0;
};

// Runs argv (argv[0] a path) under the limits. With a disk folder, the folder is a private tmpfs when
// the process may mount one; otherwise writes of any file are limited to disk_bytes (the write then
// fails with EFBIG, as a full disk fails with ENOSPC).
inline LimitedRun run_limited(const Limits& limits, const std::vector<std::string>& argv) {
    LimitedRun run;
    std::FILE* out = std::tmpfile();
    int flag[2];
    if (!out || ::pipe2(flag, O_CLOEXEC) != 0) return run;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string options = "size=" + std::to_string(limits.disk_bytes) +
                                (limits.disk_inodes ? ",nr_inodes=" + std::to_string(*limits.disk_inodes) : "");
    cpu_set_t usable;
    const rlim_t processors = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    const rlim_t processor_seconds = rlim_t{limits.deadline_seconds} * processors;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here on: the parent has threads.
        ::close(flag[0]);
        ::dup2(fileno(out), 1);
        char mounted = 0;
        if (limits.disk_folder) {
            if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tamrik-test", limits.disk_folder->c_str(), "tmpfs", 0, options.c_str()) == 0) {
                mounted = 1;
            } else {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit size{limits.disk_bytes, limits.disk_bytes};
                ::setrlimit(RLIMIT_FSIZE, &size);
            }
        }
        (void)!::write(flag[1], &mounted, 1);
        if (kPeakIsTheProgramsOwn) {
            const rlimit memory{limits.memory_bytes, limits.memory_bytes};
            ::setrlimit(RLIMIT_AS, &memory);
        }
        if (limits.open_files) {
            const rlimit files{*limits.open_files, *limits.open_files};
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        // Past the soft limit SIGXCPU ends the program, past the hard one SIGKILL; the programs it starts
        // inherit the limit, each for its own processor time.
        const rlimit processor{processor_seconds, processor_seconds + 1};
        ::setrlimit(RLIMIT_CPU, &processor);
        ::alarm(limits.deadline_seconds * kWaitingGuardFactor);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(flag[1]);
    if (pid < 0) return run;
    char mounted = 0;
    if (::read(flag[0], &mounted, 1) == 1) run.on_tmpfs = mounted == 1;
    ::close(flag[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.peak_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    run.exited = WIFEXITED(status);
    if (run.exited) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    std::rewind(out);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) run.out.append(buffer, n);
    std::fclose(out);
    return run;
}

// The command runner under limits: its first output line is the settled reply. `then` is a shell
// command run afterwards in the same child (so it still sees a private tmpfs), its output following.
inline LimitedRun run_command_limited(const Limits& limits, const std::string& cmd, const std::string& payload,
                                      const std::string& then = "") {
    const char* found = std::getenv("TAMRIK_COMMAND_RUNNER");
    const std::string runner = found ? found : "command-runner";
    auto quote = [](const std::string& text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    // The shell's alarm does not pass to its children: the runner gets a waiting guard of its own (its
    // processor-time limit it inherits).
    std::string script = "timeout -s KILL " + std::to_string(limits.deadline_seconds * kWaitingGuardFactor) + " " +
                         quote(runner) + " " + quote(cmd) + " " + quote(payload);
    if (!then.empty()) script += "; " + then;
    return run_limited(limits, {"/bin/sh", "-c", script});
}

// The first line of the output: the command runner's reply.
inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
// Everything after the first line.
inline std::string after_first_line(const std::string& text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

}  // namespace tamrik::testing
