// An lpstat stand-in first on PATH while it lives, so that printer lists need no CUPS: "-e" prints
// `destinations`, "-d" prints `default_query`.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/archive_fixture.hpp"

namespace tamrik::testing {

class LpstatStandIn {
public:
    LpstatStandIn(const std::string& destinations, const std::string& default_query) : old_path_(std::getenv("PATH")) {
        write_file(dir_ / "lpstat", "#!/bin/sh\ncase \"$1\" in\n-e) printf '%s' " + shell_quote(destinations) +
                                        ";;\n-d) printf '%s' " + shell_quote(default_query) + ";;\nesac\n");
        ::chmod((dir_ / "lpstat").c_str(), 0755);
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    ~LpstatStandIn() { ::setenv("PATH", old_path_.c_str(), 1); }
    LpstatStandIn(const LpstatStandIn&) = delete;
    LpstatStandIn& operator=(const LpstatStandIn&) = delete;

private:
    ScratchFolder dir_;
    std::string old_path_;
};

}  // namespace tamrik::testing
