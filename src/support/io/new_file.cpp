#include "support/io/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik {
namespace {

constexpr int kNameAttempts = 1000;

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{last_os_error_text()};
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> write_new_file(const std::string& base, std::string_view extension, std::string_view content) {
    for (int k = 1; k <= kNameAttempts; ++k) {
        std::string path = k == 1 ? fmt::format("{}{}", base, extension) : fmt::format("{}-{}{}", base, k, extension);
        // O_EXCL also refuses a link of that name, dangling or not, so nothing is written through one.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (!fd && errno == EEXIST) continue;
        if (!fd) return Failure{last_os_error_text()};
        Status failed = write_all(fd.get(), content);
        if (!failed && fd.close() != 0) failed = Failure{last_os_error_text()};
        if (failed) {
            ::unlink(path.c_str());
            return *failed;
        }
        return path;
    }
    return Failure{os_error_text(EEXIST)};
}

}  // namespace tamrik
