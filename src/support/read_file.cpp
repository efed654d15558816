/*
 * Reads a file in chunks of up to 1 MiB until read reports the end, so the size from fstat only
 * guides the reservation and a file that grows or reports no size is still read to its end.
 */
#include "support/read_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/os_error.hpp"

namespace tamrik {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::string> read_whole_file(const std::string& path, std::string* out) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return last_os_error_text();
    constexpr std::size_t kChunk = 1 << 20;
    out->clear();
    struct stat facts {};
    // The extra chunk gives the last read, which finds the end, room without reallocating: a 3 MiB
    // file reserves 4 MiB.
    if (::fstat(file.get(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size > 0)
        out->reserve(static_cast<std::size_t>(facts.st_size) + kChunk);
    std::size_t filled = 0;
    for (;;) {
        if (out->size() < filled + kChunk) out->resize(filled + kChunk);
        ssize_t got = ::read(file.get(), out->data() + filled, kChunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_os_error_text();
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Cuts off the part of the last chunk that no read filled.
    out->resize(filled);
    return std::nullopt;
}

}  // namespace tamrik
