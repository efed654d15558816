// The helpers of the secret-storage tests: a private data folder for the settings file, and Python's
// cryptography package as an independent reader and writer of it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bundle_fixture.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

inline std::string settings_salt() { return TAMRIK_SETTINGS_SALT; }

inline std::string settings_script() { return (env_path("TAMRIK_TEST_DATA") / "secrets/settings_file.py").string(); }

// Points XDG_DATA_HOME at a fresh folder for the life of the fixture.
class SettingsFolder {
public:
    SettingsFolder() {
        data_ = scratch_ / "data";
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    ~SettingsFolder() { ::unsetenv("XDG_DATA_HOME"); }

    const std::string& data() const { return data_; }
    std::string folder() const { return data_ + "/tamrik-app"; }
    std::string file() const { return folder() + "/secure_storage.enc"; }
    const ScratchFolder& scratch() const { return scratch_; }

    // The plaintext as Python decrypts it, or "<python failed: ...>".
    std::string python_read(const std::string& machine_id = "") const {
        std::vector<std::string> argv = {kPython, settings_script(), "read", file(), settings_salt()};
        if (!machine_id.empty()) argv.push_back(machine_id);
        auto run = run_program(argv);
        return run.status == 0 ? run.out : "<python failed: " + run.err + ">";
    }
    // Seals the plaintext with Python into the settings file (creating its folder).
    void python_write(const std::string& plaintext, const std::string& machine_id = "",
                      const std::string& salt = settings_salt()) const {
        ::mkdir(data_.c_str(), 0700);
        ::mkdir(folder().c_str(), 0700);
        std::string text_file = scratch_.write("plaintext", plaintext);
        std::vector<std::string> argv = {kPython, settings_script(), "write", file(), salt, text_file};
        if (!machine_id.empty()) argv.push_back(machine_id);
        auto run = run_program(argv);
        ASSERT_EQ(run.status, 0) << run.err;
    }

private:
    ScratchFolder scratch_;
    std::string data_;
};

inline mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace tamrik::testing
