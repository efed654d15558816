// A bundle of a folder over 4 GiB, made of sparse files so that nothing large is written to disk: the
// producer streams it through fixed buffers (its peak memory is printed), and the shell's loader and
// Python's readers accept what it wrote.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "core/bundle_signature.hpp"
#include "support/bundle_fixture.hpp"
#include "support/io/unique_fd.hpp"
#include "support/run_program.hpp"
#include "support/support_file.hpp"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kLargeFile = 3 * kGiB / 2;
constexpr int kLargeFiles = 3;

struct Measured {
    int status = -1;
    double seconds = 0;
    long peak_kib = 0;  // the child's largest resident set
};

// Runs a program with its output on ours, and measures it.
Measured measure(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Measured m;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return m;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) m.status = WEXITSTATUS(status);
    return m;
}

std::uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    return 0;
}

TEST(BundleLarge, PacksAndLoadsAFolderOverFourGiB) {
    if (bundle_signature::builtin_key_text() != testing::dev_public_text())
        GTEST_SKIP() << "built with another TAMRIK_BUNDLE_PUBLIC_KEY";
    testing::ScratchFolder dir;
    const std::uint64_t folder = kLargeFiles * kLargeFile;
    // The files are sparse, but a file system without holes would store them whole.
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
    const std::uint64_t free_bytes = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    if (free_bytes < folder + kGiB)
        GTEST_SKIP() << "needs " << (folder + kGiB) / kGiB << " GiB free under " << dir.path() << ", has "
                     << free_bytes / kGiB << " GiB";
    // The loader holds every asset in memory, as the shell does.
    if (available_memory() < 2 * folder)
        GTEST_SKIP() << "the loader needs about " << 2 * folder / kGiB << " GiB of available memory, there are "
                     << available_memory() / kGiB;

    const fs::path app = dir / "app";
    testing::write_file(app / "app-config.json", R"({"title":"Large","version":"1"})");
    testing::write_file(app / "index.html", "<h1>large</h1>");
    testing::write_file(app / "js/main.js", "console.log('large')");
    for (int i = 0; i < kLargeFiles; ++i) {
        // Mostly a hole; marks at both ends show that every file's bytes land where they belong.
        const std::string path = app / ("media/part-" + std::to_string(i) + ".bin");
        fs::create_directories(fs::path(path).parent_path());
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(kLargeFile)), 0);
        const std::string head = "head of " + std::to_string(i), tail = "tail of " + std::to_string(i);
        ASSERT_EQ(::pwrite(fd.get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(fd.get(), tail.data(), tail.size(), static_cast<off_t>(kLargeFile - tail.size())),
                  static_cast<ssize_t>(tail.size()));
    }
    const std::string assets = std::to_string(kLargeFiles + 3);

    const fs::path out = dir / "large-app";
    const Measured pack = measure({testing::env_path("TAMRIK_BUNDLE_TOOL").string(), "pack", "--key",
                                   testing::env_path("TAMRIK_DEV_BUNDLE_KEY").string(), "--shell",
                                   testing::env_path("TAMRIK_COMMAND_RUNNER").string(), "--app", app.string(), "--out",
                                   out.string()});
    std::printf("pack of %.2f GiB: %.1f s, peak memory %.1f MiB\n", static_cast<double>(folder) / kGiB, pack.seconds,
                pack.peak_kib / 1024.0);
    ASSERT_EQ(pack.status, 0);
    // Fixed buffers, whatever the size of the files: far below the largest of them.
    EXPECT_LT(static_cast<std::uint64_t>(pack.peak_kib) * 1024, kLargeFile / 16);

    const Measured verify = measure({testing::env_path("TAMRIK_BUNDLE_TOOL").string(), "verify", out.string()});
    std::printf("verify (the shell's loader, all in memory): %.1f s, peak memory %.1f MiB\n", verify.seconds,
                verify.peak_kib / 1024.0);
    EXPECT_EQ(verify.status, 0);

    auto python = testing::run_program({"/usr/bin/python3", testing::support_file("check_bundle.py"),
                                        out.string(), app.string(), testing::dev_key().public_key_text()});
    EXPECT_EQ(python.out, "ok " + assets + "\n") << python.err.substr(0, 2000);
}

}  // namespace
}  // namespace tamrik
