/*
 * Makes a pipe with close-on-exec set as it is created, so no concurrent spawn can inherit an end.
 */
#include "support/io/pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "support/io/os_error.hpp"

namespace tamrik {

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Failure{last_os_error_text()};
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace tamrik
