// What the archive tests share: a scratch folder, file helpers, running peer tools, and calling the
// archive commands with a request record.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/json/json.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik::testing {

inline void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Ran {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string output;  // standard output and standard error
};

// Runs a shell command line; the caller quotes what needs quoting.
inline Ran run(const std::string& command_line) {
    Ran ran;
    FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
    if (!pipe) return ran;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, n);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a script with Debian's Python, which the tests rely on for its zipfile module.
inline Ran run_python(const std::string& script) {
    return run("/usr/bin/python3 -c " + shell_quote(script));
}

// Calls an archive command with {"request": request} and gives the envelope.
inline Json call_archive(const std::string& command, const Json& request) {
    Json envelope = call(command, {{"request", request}});
    EXPECT_FALSE(envelope.contains("rejected")) << json::write(envelope);
    return envelope;
}

}  // namespace tamrik::testing
