/*
 * Fills and flushes a sibling file, then renames it over the target; each failure after the
 * sibling is opened goes through one lambda that also removes it.
 */
#include "atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik::bundle_tool {

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    // In the target's own folder, because rename cannot cross file systems.
    const std::filesystem::path part = target.string() + ".part";
    auto fail = [&](std::string_view what) {
        // Built before the unlink, which may overwrite errno.
        const std::string reason = fmt::format("{}: {}", what, last_os_error_text());
        ::unlink(part.c_str());
        return reason;
    };
    {
        UniqueFd file(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        if (!file) return fmt::format("cannot create {}: {}", part.string(), last_os_error_text());
        // The mode given to open is filtered by the umask; the result must have exactly this one.
        if (::fchmod(file.get(), mode) != 0) return fail("cannot set the mode of " + part.string());
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write may take less than asked: if 4 of 10 bytes go, the next call starts at byte
            // 4 with 6 left.
            const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("cannot write " + part.string());
            }
            done += static_cast<std::size_t>(n);
        }
        // Flushed before the rename, so that the target's name is not given to data still
        // unwritten.
        if (::fsync(file.get()) != 0) return fail("cannot flush " + part.string());
    }
    if (::rename(part.c_str(), target.c_str()) != 0) return fail(fmt::format("cannot rename {} onto {}", part.string(), target.string()));
    return std::nullopt;
}

}  // namespace tamrik::bundle_tool
