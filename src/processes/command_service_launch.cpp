#include "processes/command_service_launch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/io/os_error.hpp"

extern char** environ;

namespace tamrik::command_service {
namespace {

// Where a program name without "/" is searched when the child has no PATH: the C library's own list.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The value of NAME in "NAME=value" entries, when present.
std::optional<std::string> find_variable(const std::vector<std::string>& entries, std::string_view name) {
    for (const auto& entry : entries)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

void set_variable(std::vector<std::string>& entries, const std::string& name, const std::string& value) {
    for (auto& entry : entries)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
            entry = name + "=" + value;
            return;
        }
    entries.push_back(name + "=" + value);
}

// The paths the child tries in turn: the program itself when it names a path, else each folder of the
// search path with the name appended (an empty folder is the current folder).
std::vector<std::string> candidates(const std::string& program, const std::vector<std::string>& environment) {
    if (program.find('/') != std::string::npos || program.empty()) return {program};
    const auto path = find_variable(environment, "PATH");
    const std::string_view search = path ? std::string_view(*path) : kDefaultSearchPath;
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search.find(':', start);
        const std::string_view folder = search.substr(start, colon == std::string_view::npos ? search.npos : colon - start);
        out.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out;
}

// Code that runs in the child while it shares the shell's memory: no sanitizer bookkeeping there, which
// would write into the state of the suspended parent thread.
#define TAMRIK_CHILD_SIDE __attribute__((no_sanitize("address", "thread", "undefined")))

// Everything the child reads between its start and its exec, made ready by the parent: the child shares
// the parent's memory and must not allocate, lock or write anything but `error`.
struct ChildStart {
    ChildStreams streams;
    const char* cwd = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* const* paths = nullptr;  // the candidates of the program search, ending with a null
    int open_files_limit = 0;            // how far to close when the system has no close_range
    int error = 0;                       // set by the child when it cannot start the program
};

// Puts `fd` in place as `target` in the child; a descriptor already in place loses its close-on-exec.
TAMRIK_CHILD_SIDE bool put_in_place(int fd, int target) {
    if (fd < 0) return true;
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// A stream's descriptor that is itself one of 0, 1 and 2 (a shell started with a standard stream closed)
// is first moved above them, so that putting one stream in place never overwrites another.
TAMRIK_CHILD_SIDE bool lift_above_standard(int& fd, int target) {
    if (fd < 0 || fd > 2 || fd == target) return true;
    fd = ::fcntl(fd, F_DUPFD, 3);
    return fd >= 0;
}

// The child keeps its three standard streams and nothing else, whatever the shell holds open (libraries
// of the shell open files without close-on-exec).
TAMRIK_CHILD_SIDE void close_other_descriptors(int open_files_limit) {
    if (::close_range(3, ~0U, 0) == 0) return;
    for (int fd = 3; fd < open_files_limit; ++fd) ::close(fd);
}

// Signals that the shell catches get their default action back before the child unblocks them: a handler
// of the shell must never run in the child, which shares the shell's memory until its exec.
TAMRIK_CHILD_SIDE void reset_caught_signals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) != 0) continue;  // SIGKILL, SIGSTOP and the C library's own
        if (sig != SIGPIPE && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)) continue;
        action = {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
}

TAMRIK_CHILD_SIDE bool is_search_miss(int error) {
    return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT;
}

// The child between its start and its exec. The parent is suspended meanwhile (CLONE_VFORK) and its
// signals are blocked; only async-signal-safe calls, and no write to shared memory but `error`.
TAMRIK_CHILD_SIDE int run_child(void* argument) {
    ChildStart& start = *static_cast<ChildStart*>(argument);
    reset_caught_signals();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ChildStreams streams = start.streams;
    if (!lift_above_standard(streams.in, 0) || !lift_above_standard(streams.out, 1) ||
        !lift_above_standard(streams.err, 2) || !put_in_place(streams.in, 0) || !put_in_place(streams.out, 1) ||
        !put_in_place(streams.err, 2)) {
        start.error = errno;
        ::_exit(127);
    }
    close_other_descriptors(start.open_files_limit);
    if (start.cwd && ::chdir(start.cwd) != 0) {
        start.error = errno;
        ::_exit(127);
    }
    // The C library's search: go on past folders without the program, remember a refused one.
    int error = ENOENT;
    bool refused = false;
    for (const char* const* path = start.paths; *path; ++path) {
        if (**path == '\0') break;
        ::execve(*path, start.argv, start.envp);
        error = errno;
        if (error == EACCES) refused = true;
        else if (!is_search_miss(error)) break;
    }
    if (refused && is_search_miss(error)) error = EACCES;
    start.error = error;
    ::_exit(127);
}

int open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

// Blocks every signal of the calling thread for its lifetime, restoring the mask after.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// The child's own stack while it shares the parent's memory; the parent's stays untouched.
constexpr std::size_t kChildStackSize = 64 * 1024;

// Each thread that starts children keeps one child stack for its life (its children start one at a time,
// and each is done with the stack once the thread resumes). Unmapping a stack after every start would
// make the kernel flush this address space's translations on every processor that runs a thread of the
// shell, an interrupt to each of them, once for every child.
class ChildStack {
public:
    ChildStack() = default;
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    ~ChildStack() {
        if (base_ != MAP_FAILED) ::munmap(base_, kChildStackSize);
    }

    // The top of the stack (it grows down), mapped on first use; null with errno when it cannot be.
    char* top() {
        if (base_ == MAP_FAILED)
            base_ = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        return base_ == MAP_FAILED ? nullptr : static_cast<char*>(base_) + kChildStackSize;
    }

private:
    void* base_ = MAP_FAILED;
};

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

ChildCommand build_child_command(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& cwd, const EnvChanges& env,
                                 const std::optional<std::string>& bin_dir) {
    ChildCommand command;
    command.program = program;
    command.argv.reserve(args.size() + 1);
    command.argv.push_back(program);
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.cwd = cwd;
    bool nul = has_nul(program) || (cwd && has_nul(*cwd));
    for (const auto& arg : args) nul = nul || has_nul(arg);
    if (env) {
        for (char** entry = environ; entry && *entry; ++entry) command.environment.emplace_back(*entry);
        for (const auto& [name, value] : *env) {
            nul = nul || has_nul(name) || has_nul(value);
            set_variable(command.environment, name, value);
        }
        if (bin_dir) {
            const std::string& folder = *bin_dir;
            // A folder with ":" in its path cannot be one element of a search path.
            if (folder.find(':') == std::string::npos) {
                const auto given = env->find("PATH");
                std::string base;
                if (given != env->end()) base = given->second;
                else if (const char* own = std::getenv("PATH")) base = own;
                set_variable(command.environment, "PATH", folder + ":" + base);
            }
        }
    }
    if (nul) command.nul_fault = std::string(kNulByte);
    return command;
}

int ChildHandle::kill() {
    const std::lock_guard lock(mutex_);
    if (status_) return 0;
    const int rc = pidfd_ ? pidfd_send_signal(pidfd_.get(), SIGKILL) : ::kill(pid_, SIGKILL);
    return rc == 0 ? 0 : errno;
}

std::optional<int> ChildHandle::try_wait(int* error) {
    const std::lock_guard lock(mutex_);
    if (status_) return status_;
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            status_ = status;
            return status_;
        }
        if (reaped == 0) return std::nullopt;
        if (errno == EINTR) continue;
        if (error) *error = errno;
        return std::nullopt;
    }
}

std::optional<int> ChildHandle::wait(int* error) {
    // Wait for the end without reaping: the child stays a zombie, so its id cannot be handed on while a
    // kill may still be sent under the lock; the reaping itself happens under the lock.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno == EINTR) continue;
        // Reaped by someone else already (a recorded status), or a real failure.
        {
            const std::lock_guard lock(mutex_);
            if (status_) return status_;
        }
        if (error) *error = errno;
        return std::nullopt;
    }
    for (;;) {
        int wait_error = 0;
        if (auto status = try_wait(&wait_error)) return status;
        if (wait_error) {
            if (error) *error = wait_error;
            return std::nullopt;
        }
    }
}

bool ChildHandle::register_for_exit() {
    auto added = ChildRegistration::add([this] { (void)kill(); });
    if (added) registration_.emplace(std::move(*added));
    return registration_.has_value();
}

Result<std::shared_ptr<ChildHandle>> start_child(const ChildCommand& command, const ChildStreams& streams) {
    if (command.nul_fault) return Failure{*command.nul_fault};
    std::vector<char*> argv;
    for (const auto& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : command.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const auto paths = candidates(command.program, command.environment);
    std::vector<const char*> path_list;
    for (const auto& path : paths) path_list.push_back(path.c_str());
    path_list.push_back(nullptr);

    ChildStart start;
    start.streams = streams;
    start.cwd = command.cwd ? command.cwd->c_str() : nullptr;
    start.argv = argv.data();
    start.envp = envp.data();
    start.paths = path_list.data();
    start.open_files_limit = open_files_limit();

    thread_local ChildStack child_stack;
    char* const stack_top = child_stack.top();
    if (!stack_top) return Failure{last_os_error_text()};
    // The child shares the address space and the parent waits until its exec (or its end): no copy of
    // the shell's memory is made, so a start costs the same however large the shell has grown.
    pid_t pid = -1;
    int clone_error = 0;
    {
        const AllSignalsBlocked blocked;
        pid = ::clone(run_child, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
        clone_error = errno;
    }
    if (pid < 0) return Failure{os_error_text(clone_error)};
    if (start.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return Failure{os_error_text(start.error)};
    }
    auto child = std::make_shared<ChildHandle>(pid, UniqueFd(pidfd_open(pid)));
    if (!child->register_for_exit()) {
        (void)child->kill();
        int error = 0;
        (void)child->wait(&error);
        return Failure{std::string(ChildRegistration::kExitingText)};
    }
    return child;
}

std::optional<int> exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

std::optional<int> exit_signal(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return std::nullopt;
}

}  // namespace tamrik::command_service
