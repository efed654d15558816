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

// The first free name of the series, created by `create` (which gives the new file's descriptor, or none
// with errno set) and given the content; a failed write removes the file again.
template <typename Create>
Result<std::string> write_first_free(const std::string& base, std::string_view extension, std::string_view content,
                                     Create&& create) {
    for (int k = 1; k <= kNameAttempts; ++k) {
        std::string path = k == 1 ? fmt::format("{}{}", base, extension) : fmt::format("{}-{}{}", base, k, extension);
        auto fd = create(path);
        if (!fd) return fd.error();
        if (!*fd && errno == EEXIST) continue;
        if (!*fd) return Failure{last_os_error_text()};
        Status failed = write_all(fd->get(), content);
        if (!failed && fd->close() != 0) failed = Failure{last_os_error_text()};
        if (failed) {
            ::unlink(path.c_str());
            return *failed;
        }
        return path;
    }
    return Failure{os_error_text(EEXIST)};
}

// O_EXCL also refuses a link of that name, dangling or not, so nothing is written through one.
UniqueFd open_new(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
}

}  // namespace

Result<std::string> write_new_file(const std::string& base, std::string_view extension, std::string_view content) {
    return write_first_free(base, extension, content, [](const std::string& path) -> Result<UniqueFd> {
        return open_new(path);
    });
}

Result<TemporaryFile> TemporaryFile::write(const std::string& base, std::string_view extension,
                                           std::string_view content) {
    std::unique_ptr<InFlightFile> in_flight;
    auto written = write_first_free(base, extension, content, [&](const std::string& path) -> Result<UniqueFd> {
        in_flight = InFlightFile::begin(path);
        if (!in_flight) return Failure{std::string(InFlightFile::kExitingText)};
        UniqueFd fd;
        int open_error = 0;
        if (!in_flight->create([&] {
                fd = open_new(path);
                open_error = errno;
                return static_cast<bool>(fd);
            }))
            return Failure{std::string(InFlightFile::kExitingText)};
        errno = open_error;
        return fd;
    });
    if (!written) return written.error();  // nothing is left of it (its registration goes with in_flight)
    return TemporaryFile(std::move(*written), std::move(in_flight));
}

}  // namespace tamrik
