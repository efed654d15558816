// A scripted HTTP(S) server on 127.0.0.1 (tests/support/stand_in_server.py run by /usr/bin/python3) and
// a per-run test certificate authority made with the openssl command. The server records every request
// it gets; see the script for what a route can say.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json/json.hpp"
#include "support/port_server.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/support_file.hpp"

namespace tamrik::testing {

// Certificates made once for the test program, removed when it ends.
class TestCertificates {
public:
    static const TestCertificates& get() {
        // Built on the first call, so a test program that never asks for certificates runs no
        // openssl; if the constructor throws, the next call tries again.
        static const TestCertificates made;
        return made;
    }
    std::string ca() const { return folder_ / "ca.pem"; }
    // A server certificate for 127.0.0.1 and localhost, signed by the CA.
    std::string cert() const { return folder_ / "server.pem"; }
    std::string key() const { return folder_ / "server.key"; }
    // Signed by the CA, but for another host name only.
    std::string other_host_cert() const { return folder_ / "other.pem"; }
    std::string other_host_key() const { return folder_ / "other.key"; }
    // Signed by nobody the client trusts.
    std::string self_signed_cert() const { return folder_ / "self.pem"; }
    std::string self_signed_key() const { return folder_ / "self.key"; }

private:
    TestCertificates() {
        const std::string d = folder_.path().string();
        folder_.write("server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                    "extendedKeyUsage=serverAuth\n");
        // This certificate chains to the same CA, so a client that trusts ca.pem can only fail it
        // on the host name.
        folder_.write("other.ext", "subjectAltName=DNS:other.invalid\nbasicConstraints=CA:FALSE\n"
                                   "extendedKeyUsage=serverAuth\n");
        // The options shared by each command that makes a key; -nodes leaves the key unencrypted,
        // so nothing prompts for a passphrase.
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto run = [](std::vector<std::string> argv) {
            auto result = run_program(argv);
            if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
        };
        // Puts the key options between head and tail: for a signing request, 2 words of head, 5 of
        // ec and 6 of tail give 13 arguments.
        auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
            head.insert(head.end(), ec.begin(), ec.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return head;
        };
        // The CA has to come first, because the loop below signs with ca.key and ca.pem.
        run(with({"/usr/bin/openssl", "req", "-x509"},
                 {"-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Tamrik Test CA",
                  "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
        // Each name picks its own set of files: "server" makes server.key and server.csr, then
        // server.pem with the extensions of server.ext.
        for (std::string name : {"server", "other"}) {
            run(with({"/usr/bin/openssl", "req"},
                     {"-keyout", d + "/" + name + ".key", "-out", d + "/" + name + ".csr", "-subj", "/CN=" + name}));
            run({"/usr/bin/openssl", "x509", "-req", "-in", d + "/" + name + ".csr", "-CA", d + "/ca.pem", "-CAkey",
                 d + "/ca.key", "-CAcreateserial", "-out", d + "/" + name + ".pem", "-days", "2", "-extfile",
                 d + "/" + name + ".ext"});
        }
        // The address matches here, so trust in the issuer is the only thing that can fail.
        run(with({"/usr/bin/openssl", "req", "-x509"},
                 {"-keyout", d + "/self.key", "-out", d + "/self.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1"}));
    }
    ScratchFolder folder_;
};

// Paths of PEM files, not their contents; the key must be the one the certificate was made for.
struct TlsIdentity {
    std::string cert;
    std::string key;
};

class StandInServer {
public:
    explicit StandInServer(const Json& routes, std::optional<TlsIdentity> tls = std::nullopt) {
        // Written before the process starts, so that the routes file is there when the script is
        // given its path.
        set_routes(routes);
        std::vector<std::string> argv = {"/usr/bin/python3", support_file("stand_in_server.py"),
                                         "--routes", routes_file(), "--log", log_file()};
        if (tls) argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
        // Held in an optional because the server can only be built here, once the routes and the
        // arguments are ready.
        server_.emplace(std::move(argv));
        scheme_ = tls ? "https" : "http";
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    void set_routes(const Json& routes) const {
        // The temporary stream closes at the end of this statement, so the new file is complete
        // before the rename. The rename then replaces the old routes in one step, and a reader
        // finds either the old set or the new one, never half of one.
        std::ofstream(routes_file() + ".new") << json::write(routes);
        std::rename((routes_file() + ".new").c_str(), routes_file().c_str());
    }
    int port() const { return server_->port(); }
    std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port()); }
    std::string url(const std::string& path) const { return origin() + path; }

    // The requests received so far, oldest first.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        // The log is read from its start on each call; one that does not exist yet gives an empty
        // list.
        std::ifstream log(log_file());
        for (std::string line; std::getline(log, line);) {
            json::ParseError error;
            // A line that does not parse, such as one still being written, is left out rather than
            // failing the call.
            if (auto value = json::parse(line, &error)) out.push_back(std::move(*value));
        }
        return out;
    }
    // The value of a header of a recorded request (names compared without case), or none.
    static std::optional<std::string> header(const Json& request, const std::string& name) {
        auto lower = [](std::string s) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // char values.
            for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return s;
        };
        // Headers are recorded as [name, value] pairs; where a name is repeated, the first one
        // wins.
        for (const auto& pair : request["headers"])
            if (lower(pair[0].get<std::string>()) == lower(name)) return pair[1].get<std::string>();
        return std::nullopt;
    }

private:
    std::string routes_file() const { return folder_ / "routes.json"; }
    std::string log_file() const { return folder_ / "requests.jsonl"; }

    // Declared before server_, so it is destroyed after it and the files outlive the PortServer.
    ScratchFolder folder_;
    std::optional<PortServer> server_;
    std::string scheme_;
};

}  // namespace tamrik::testing
