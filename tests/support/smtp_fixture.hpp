// SMTP servers on loopback for the e-mail tests: aiosmtpd in its plain, STARTTLS and implicit-TLS forms,
// and a scripted server for protocol faults; a certificate made for each run with the openssl command.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bundle_fixture.hpp"
#include "support/reply.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik::testing {

// A program that runs while the object lives and tells its port on the first line of its output.
class PortServer {
public:
    explicit PortServer(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start " + argv[0]);
        }
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        if (line.empty()) throw std::runtime_error("no port from " + argv[1]);
        port_ = std::stoi(line);
    }
    ~PortServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

inline std::string email_script(const char* name) { return (env_path("TAMRIK_TEST_DATA") / "email" / name).string(); }

struct Certificate {
    std::string cert;
    std::string key;
};

// A self-signed certificate for the given subject alternative names ("DNS:localhost,IP:127.0.0.1").
inline Certificate make_certificate(const ScratchFolder& scratch, const std::string& names, const std::string& tag) {
    Certificate made{scratch / (tag + "-cert.pem"), scratch / (tag + "-key.pem")};
    auto run = run_program({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=tamrik test server", "-addext", "subjectAltName=" + names, "-keyout", made.key,
                            "-out", made.cert});
    if (run.status != 0) throw std::runtime_error("openssl: " + run.err);
    return made;
}

}  // namespace tamrik::testing
