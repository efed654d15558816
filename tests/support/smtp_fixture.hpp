// SMTP servers on loopback for the e-mail tests: aiosmtpd in its plain, STARTTLS and implicit-TLS forms,
// Debian's exim, and a scripted server for protocol faults; a certificate made for each run with the openssl
// command; and the fixture the e-mail command tests share.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "support/bundle_fixture.hpp"
#include "support/port_server.hpp"
#include "support/reply.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/settings_fixture.hpp"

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

inline constexpr const char* kSmtpUser = "mailer";
inline constexpr const char* kSmtpPassword = "pa ss\xc3\xa9";

// A settings folder of the test's own, a folder `out` for the server's records, the stored SMTP settings
// and the requests of email_send.
class EmailTest : public ::testing::Test {
protected:
    SettingsFolder folder;
    std::string out = folder.scratch() / "server";

    void SetUp() override {
        std::filesystem::create_directories(out);
        ::unsetenv("SSL_CERT_FILE");
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    void store(const std::string& host, int port, bool tls, const std::string& password = kSmtpPassword,
               const std::string& from = "Sender Name <sender@example.org>") {
        ASSERT_FALSE(encrypted_storage::save_smtp_config(
            {host, static_cast<std::uint16_t>(port), kSmtpUser, password, from, tls}));
    }

    static Json send(const Json& request) { return call("email_send", {{"request", request}}); }
    static Json simple(const Json& extra = Json::object()) {
        Json request = {{"to", {"to@example.org"}}, {"subject", "Hello"}, {"body", "<p>Hi</p>"}};
        for (const auto& [k, v] : extra.items()) request[k] = v;
        return request;
    }
};

}  // namespace tamrik::testing
