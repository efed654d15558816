// A private D-Bus session bus for a test, with or without a real Secret Service on it (gnome-keyring,
// unlocked with a password on its standard input). The bus activates nothing, so a bus without the
// daemon has no Secret Service at all. Commands run in the command runner, one process a call, so that
// each sees the bus of its own environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/bundle_fixture.hpp"
#include "support/reply.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik::testing {

class PrivateBus {
public:
    explicit PrivateBus(const ScratchFolder& scratch) {
        std::string config = scratch / "bus.conf";
        write_file(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + scratch.path().string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        auto run = run_program({"/usr/bin/dbus-daemon", "--config-file=" + config, "--fork", "--print-address=1",
                                "--print-pid=1"});
        auto newline = run.out.find('\n');
        if (run.status != 0 || newline == std::string::npos) throw std::runtime_error("dbus-daemon: " + run.err);
        address_ = run.out.substr(0, newline);
        pid_ = std::stoi(run.out.substr(newline + 1));
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = -1;
};

// gnome-keyring's Secret Service on the bus, with its login keyring in the scratch folder.
class KeyringDaemon {
public:
    KeyringDaemon(const ScratchFolder& scratch, const PrivateBus& bus) : bus_(bus.address()) {
        std::string home = scratch / "keyring-home";
        std::string runtime = scratch / "keyring-run";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        std::string password = scratch.write("keyring-password", "test-password");
        std::vector<std::string> env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                        "XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=" + bus_,
                                        "PATH=/usr/bin:/bin"};
        std::vector<std::string> argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                                         "--components=secrets"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, password.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> out;
            for (auto& t : texts) out.push_back(t.data());
            out.push_back(nullptr);
            return out;
        };
        auto args = pointers(argv);
        auto envp = pointers(env);
        int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("gnome-keyring-daemon did not start");
        for (int i = 0; i < 200 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!owned()) throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service name");
    }
    ~KeyringDaemon() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    // Locks the login collection, as the desktop does after a time-out or on the user's order.
    void lock() const {
        auto run = gdbus({"--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method",
                          "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"});
        ASSERT_EQ(run.status, 0) << run.err;
    }

private:
    ProgramResult gdbus(std::vector<std::string> rest) const {
        std::vector<std::string> argv = {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus_, "/usr/bin/gdbus", "call",
                                         "--session"};
        argv.insert(argv.end(), rest.begin(), rest.end());
        return run_program(argv);
    }
    bool owned() const {
        auto run = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"});
        return run.status == 0 && run.out.find("true") != std::string::npos;
    }

    std::string bus_;
    pid_t pid_ = -1;
};

// Runs one command in the command runner (a process of its own) on the given session bus address.
inline Json run_on_bus(const std::string& bus, const std::string& cmd, const Json& args = Json::object()) {
    auto run = run_program({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus,
                            env_path("TAMRIK_COMMAND_RUNNER").string(), cmd, json::write(args)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string line = run.out.substr(0, run.out.find('\n'));
    if (line.starts_with("rejected: ")) return Json{{"rejected", line.substr(10)}};
    return parse(line);
}

// secret-tool, libsecret's own command-line client, on the given bus: the independent reader and writer.
inline ProgramResult secret_tool(const std::string& bus, std::vector<std::string> rest, const std::string& input = "",
                                 const ScratchFolder* scratch = nullptr) {
    std::vector<std::string> argv = {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "/usr/bin/secret-tool"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    if (!scratch) return run_program(argv);
    // secret-tool store reads the secret from standard input.
    std::string file = scratch->write("secret-input", input);
    std::string command;
    for (const auto& a : argv) command += "'" + a + "' ";
    return run_program({"/bin/sh", "-c", command + "< '" + file + "'"});
}

}  // namespace tamrik::testing
