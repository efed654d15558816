// The fuzz input as an open file, for readers that take a descriptor: a memory file, gone when closed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/io/unique_fd.hpp"

namespace tamrik::fuzz {

inline UniqueFd memory_file(const std::uint8_t* data, std::size_t size) {
    UniqueFd fd(::memfd_create("fuzz-input", MFD_CLOEXEC));
    if (!fd) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd.get(), data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

// Ends the run as a finding: libFuzzer keeps the input that got here.
[[noreturn]] inline void finding() { std::abort(); }

}  // namespace tamrik::fuzz
