// How every program the page starts is built and started: the start description (program, arguments,
// folder, environment, the program search), and the shared handle of a started child that several
// threads can wait for and kill.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/expected.hpp"
#include "support/io/child_registry.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik::command_service {

inline constexpr std::string_view kNulByte = "nul byte found in provided data";

// The environment rule of a request: none clears the child's environment; a map (possibly empty) is
// set over the shell's own.
using EnvChanges = std::optional<std::map<std::string, std::string>>;

// A child not yet started: everything the start needs, worked out in the parent, so that the child
// between its start and its exec only wires its streams, changes folder and executes.
struct ChildCommand {
    std::string program;                    // as requested
    std::vector<std::string> argv;          // program, then the arguments
    std::optional<std::string> cwd;
    std::vector<std::string> environment;   // "NAME=value" entries, the child's whole environment
    std::optional<std::string> nul_fault;   // set when a text holds a NUL byte: the start fails with it
};

ChildCommand build_child_command(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& cwd, const EnvChanges& env,
                                 const std::optional<std::string>& bin_dir);

// The standard streams of the child: a descriptor to put in place, or none to inherit the shell's.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// A started child, shared by whoever waits for it and whoever kills it. The exit status is recorded when
// the child is reaped, under the handle's lock; a kill happens under the same lock and only while no
// status is recorded, so a process id that the system may have handed on is never signalled.
class ChildHandle {
public:
    ChildHandle(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    pid_t pid() const { return pid_; }
    // Readable once the child has ended (for a poll beside its pipes); -1 where the system has no pidfd.
    int pidfd() const { return pidfd_.get(); }
    // SIGKILL to the child alone, unless it has been reaped. 0, or the error number of the failed kill.
    int kill();
    // Reaps the child when it has ended, without blocking. The wait status once reaped; the error number
    // of a failed question in `error`.
    std::optional<int> try_wait(int* error);
    // Blocks until the child has ended (holding no lock meanwhile), then reaps it. The wait status, or
    // none with the error number in `error`.
    std::optional<int> wait(int* error);
    // Makes the child known to the exit, which kills it; false once the exit has begun.
    bool register_for_exit();

private:
    pid_t pid_;
    UniqueFd pidfd_;
    std::mutex mutex_;
    std::optional<int> status_;
    std::optional<ChildRegistration> registration_;  // last: it goes first, before what its kill uses
};

// Starts the child with the given streams, without copying the shell's address space (the child shares
// it until its exec, while the calling thread waits). The child's three standard streams are put in
// place and every other descriptor of the shell is closed in it. A failure of the start, the exec's own
// included, is its "{text} (os error N)". The child is known to the exit from its start (a start once the
// exit has begun fails with ChildRegistration::kExitingText).
Result<std::shared_ptr<ChildHandle>> start_child(const ChildCommand& command, const ChildStreams& streams);

// Exit code or signal of a wait status.
std::optional<int> exit_code(int status);
std::optional<int> exit_signal(int status);

}  // namespace tamrik::command_service
