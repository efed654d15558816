// Debian's nginx on 127.0.0.1, run as one process (no master, no daemon) from a scratch folder while
// the object lives: the test gives the directives of its server block and puts files under root().
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.hpp"

// Writes an nginx configuration into a scratch folder, starts the server on a loopback port and
// holds the constructor until a connection succeeds, so a finished object is ready for requests.
// The port is chosen first, since the configuration and the URLs both need it. The destructor ends
// the process, and the folder with its configuration, log and served files goes after that. The
// environment declared here is passed on to the child.
extern char** environ;

namespace tamrik::testing {

class NginxServer {
public:
    static constexpr const char* kProgram = "/usr/sbin/nginx";

    explicit NginxServer(const std::string& server_directives) {
        port_ = free_port();
        const std::string prefix = folder_.path().string();
        std::filesystem::create_directories(folder_.path() / "www");
        // The stream is a temporary, so the file is closed and written out at the end of this
        // statement, before nginx reads it. Pid file, error log and temporary paths lie under the
        // prefix rather than in the system's folders; the caller's directives follow listen and
        // root in the same server block.
        std::ofstream(folder_ / "nginx.conf")
            << "daemon off;\nmaster_process off;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
            << "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
            << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix << "/proxy;\n"
            << "  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path " << prefix << "/uwsgi;\n"
            << "  scgi_temp_path " << prefix << "/scgi;\n  default_type application/octet-stream;\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root() << ";\n"
            << server_directives << "\n  }\n}\n";
        std::vector<std::string> argv = {kProgram, "-p", prefix, "-c", folder_ / "nginx.conf"};
        std::vector<char*> args;
        // The pointers reach into argv's strings, which must stay unchanged until the spawn; the
        // null ends the list.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, kProgram, nullptr, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("cannot start nginx");
        wait_until_listening();
    }
    // With no master process, pid_ is the server itself; waitpid reaps it before folder_ is
    // removed.
    ~NginxServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::string root() const { return folder_ / "www"; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 from the zeroed address lets the kernel pick one; getsockname then reads the
        // choice back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(s);
            throw std::runtime_error("no free port");
        }
        ::close(s);
        return ntohs(address.sin_port);
    }

    void wait_until_listening() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(s);
            if (up) return;
            // A child that has already exited, for instance over a bad directive, ends the wait at
            // once instead of after ten seconds.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("nginx did not start; see " + folder_ / "error.log");
    }

    ScratchFolder folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tamrik::testing
