// Runs a program to its end with an argument list: standard input empty, standard output and standard
// error captured, environment and current folder inherited, no other descriptor of the shell. No time-out;
// the exit ends it (see ChildRegistration).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/expected.hpp"

namespace tamrik {

struct ProgramOutput {
    std::optional<int> exit_code;  // none when a signal ended the program
    std::string out;
    std::string err;
    bool succeeded() const { return exit_code == 0; }
};

enum class ProgramLookup {
    ExactPath,   // the program is started by the path given
    SearchPath,  // a name without "/" is looked up in PATH
};

// Fails with the system's text when the program cannot be started (no file, not executable, ...).
Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                  ProgramLookup lookup = ProgramLookup::ExactPath);

}  // namespace tamrik
