// Runs test work in a child process, optionally without root's rights, and gives back its text.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace tamrik::testing {

inline constexpr uid_t kNobody = 65534;

// Runs the work in a child process and gives back the text it produced; none when the child died or
// could not drop its rights. With `as_nobody` the child first gives up root's rights (user and group
// nobody), so permission checks apply to it.
inline std::optional<std::string> run_in_child(const std::function<std::string()>& work, bool as_nobody) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
        std::string text = work();
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) ::_exit(4);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}
inline std::optional<std::string> run_as_nobody(const std::function<std::string()>& work) { return run_in_child(work, true); }

}  // namespace tamrik::testing
