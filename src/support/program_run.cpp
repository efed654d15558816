/*
 * Runs a child program with empty standard input and collects its output, error text and exit
 * code. run_program makes two pipes, spawns the child on their write ends, closes its own copies,
 * drains both read ends and then waits for the child. The order matters: waiting first could hang
 * on a child blocked by a full pipe.
 */
#include "support/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"
#include "support/pipe.hpp"
#include "support/unique_fd.hpp"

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

// Reads both pipes until both are closed, so that a chatty child never blocks on a full pipe.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report only POLLHUP, so any event leads to a read, whose 0 marks
            // the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors and gives them no events, so the other pipe can
                // go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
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
    posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), 2);

    // The pointers borrow from program and arguments, which outlive the spawn call; the list must
    // end in null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int failed = lookup == ProgramLookup::SearchPath
                           ? ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
                           : ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (failed != 0) return Failure{os_error_text(failed)};
    // While the parent holds a write end, the pipe never reaches its end and drain would not
    // return.
    out_pipe->write.reset();
    err_pipe->write.reset();

    ProgramOutput output;
    drain(out_pipe->read.get(), err_pipe->read.get(), output.out, output.err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status, so exit_code is not assigned then.
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    return output;
}

}  // namespace tamrik
