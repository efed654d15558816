#include "processes/command_service_launch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "support/io/fd_io.hpp"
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

// Puts `fd` in place as `target` in the child; a descriptor already in place loses its close-on-exec.
bool put_in_place(int fd, int target) {
    if (fd < 0) return true;
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

[[noreturn]] void fail_in_child(int report_fd, int error) {
    // A short or failed report still ends the child; the parent then sees the exit instead.
    [[maybe_unused]] ssize_t n = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// The child between fork and exec: only async-signal-safe calls.
[[noreturn]] void run_child(const ChildCommand& command, const ChildStreams& streams,
                            const std::vector<char*>& argv, const std::vector<char*>& envp,
                            const std::vector<std::string>& paths, int report_fd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (!put_in_place(streams.in, 0) || !put_in_place(streams.out, 1) || !put_in_place(streams.err, 2))
        fail_in_child(report_fd, errno);
    if (command.cwd && ::chdir(command.cwd->c_str()) != 0) fail_in_child(report_fd, errno);
    // The C library's search: go on past folders without the program, remember a refused one.
    int error = ENOENT;
    bool refused = false;
    for (const auto& path : paths) {
        if (path.empty()) break;
        ::execve(path.c_str(), argv.data(), envp.data());
        error = errno;
        if (error == EACCES) refused = true;
        else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT)
            break;
    }
    if (refused && (error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT))
        error = EACCES;
    fail_in_child(report_fd, error);
}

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

Result<std::shared_ptr<ChildHandle>> start_child(const ChildCommand& command, const ChildStreams& streams) {
    if (command.nul_fault) return Failure{*command.nul_fault};
    std::vector<char*> argv;
    for (const auto& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : command.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const auto paths = candidates(command.program, command.environment);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Failure{last_os_error_text()};
    UniqueFd report_read(report[0]), report_write(report[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return Failure{last_os_error_text()};
    if (pid == 0) run_child(command, streams, argv, envp, paths, report_write.get());
    report_write.reset();
    UniqueFd pidfd(pidfd_open(pid));
    auto handle = std::make_shared<ChildHandle>(pid, std::move(pidfd));
    int error = 0;
    const ssize_t n = fd_io::read_some(report_read.get(), &error, sizeof error);
    if (n == 0) return handle;  // the exec closed the report pipe: the program runs
    int ignored = 0;
    handle->wait(&ignored);
    if (n != static_cast<ssize_t>(sizeof error)) error = n < 0 ? errno : EIO;
    return Failure{os_error_text(error)};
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
