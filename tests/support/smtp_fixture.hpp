// SMTP servers on loopback for the e-mail tests: aiosmtpd in its plain, STARTTLS and implicit-TLS forms,
// and a scripted server for protocol faults; a certificate made for each run with the openssl command.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bundle_fixture.hpp"
#include "support/port_server.hpp"
#include "support/reply.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik::testing {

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
