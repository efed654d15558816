/*
 * Spawns a program with its output and error on two pipes, reads both to their end, then collects
 * the exit status. From the spawn until the child has ended, a registration lets the exit kill it
 * by its id. The order at the end matters: wait without reaping, drop the registration, then reap.
 */
#include "support/io/program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/io/child_registry.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"
#include "support/io/pipe.hpp"
#include "support/io/unique_fd.hpp"

extern char** environ;

namespace tamrik {
namespace {

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Retried when a signal interrupts the wait, so that no zombie stays behind.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Waits for the child's end without reaping it: while it stands as a zombie, its id is no other's.
void wait_unreaped(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                  ProgramLookup lookup) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return out_pipe.error();
    auto err_pipe = make_pipe();
    if (!err_pipe) return err_pipe.error();

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 loses close-on-exec, so descriptors 1 and 2 survive the exec while the
    // pipe's own descriptors do not.
    posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), 2);
    // The program gets its three standard streams and none of the shell's own descriptors.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The spawn calls return the error number itself, so errno is not consulted.
    const int failed = lookup == ProgramLookup::SearchPath
                           ? ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
                           : ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (failed != 0) return Failure{os_error_text(failed)};
    auto registration = ChildRegistration::add([pid] { ::kill(pid, SIGKILL); });
    // Refused because the exit has begun: nobody else would end this child, so it is killed and
    // reaped here.
    if (!registration) {
        ::kill(pid, SIGKILL);
        reap(pid);
        return Failure{std::string(ChildRegistration::kExitingText)};
    }
    // The reads below find the end only when every copy of the write ends is closed, the shell's
    // own included.
    out_pipe->write.reset();
    err_pipe->write.reset();

    ProgramOutput output;
    fd_io::read_both_to_end(out_pipe->read.get(), err_pipe->read.get(), output.out, output.err);
    // Until it is reaped the child keeps its id, so a kill from the registration cannot hit an
    // unrelated process that was given the same number.
    wait_unreaped(pid);
    registration.reset();
    const int status = reap(pid);
    // A child killed by SIGKILL has no exit status, so exit_code stays empty and succeeded() is
    // false.
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    return output;
}

}  // namespace tamrik
