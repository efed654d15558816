// A small SMTP client on OpenSSL: implicit TLS, required STARTTLS or plain TCP; login always (PLAIN when
// the server offers it, else LOGIN, none is a failure); certificate and host-name checks against the
// system's roots; every step (the name lookup and each address's connect among them) bounded by the time-out,
// and a connection as a whole, from its lookup on, by the total time-out. Failures are sentences; the password
// never appears in one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

namespace tamrik::smtp_client {

enum class Security { None, StartTls, ImplicitTls };

struct Settings {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::None;
    std::string user;
    std::string password;
    std::chrono::milliseconds timeout{60000};  // each step: the lookup, a connect, a reply, a write, a handshake
    std::chrono::milliseconds total_timeout{120000};  // one connection from its start to its last reply
};

// What a connection needs before it connects: the settings and, for the TLS forms, the client context.
class Transport {
public:
    // Fails when the TLS library cannot set up a client context.
    static Result<Transport> create(Settings settings);
    ~Transport();
    Transport(Transport&&) noexcept;
    Transport& operator=(Transport&&) noexcept;

    const Settings& settings() const { return settings_; }
    void* tls_context() const { return context_; }  // SSL_CTX, or null for plain

private:
    explicit Transport(Settings settings) : settings_(std::move(settings)) {}
    Settings settings_;
    void* context_ = nullptr;
};

// One logged-in session with the server; QUIT is sent when it goes.
class Connection {
public:
    // Connects, secures and logs in.
    static Result<Connection> open(const Transport& transport);
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;

    Status noop();
    // The envelope and the message text (CRLF line ends); dot-stuffing is done here.
    Status send(const std::string& sender, const std::vector<std::string>& recipients, std::string_view text);

    struct Session;

private:
    explicit Connection(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

}  // namespace tamrik::smtp_client
