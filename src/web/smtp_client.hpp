// A small SMTP client on OpenSSL: implicit TLS, required STARTTLS or plain TCP; login always (PLAIN when
// the server offers it, else LOGIN, none is a failure); certificate and host-name checks against the
// system's roots. Each step waits as long as RFC 5321 4.5.3.2 gives it (the name lookup, each address's
// connect and a handshake a minute), and a connection as a whole, from its lookup on, ends by the total
// time-out. Commands go pipelined when the server offers PIPELINING, the message's size goes with MAIL when
// it offers SIZE, and recipients a server takes no more of in one transaction (452) go in the next.
// Failures are sentences; the password never appears in one.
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

// How long each step may wait for the server.
struct Waits {
    std::chrono::milliseconds connect{std::chrono::minutes(1)};   // the lookup, an address's connect, a handshake
    std::chrono::milliseconds greeting{std::chrono::minutes(5)};  // the server's first reply
    std::chrono::milliseconds command{std::chrono::minutes(5)};   // a command's writing and its reply
    std::chrono::milliseconds data_start{std::chrono::minutes(2)};  // the reply to DATA
    std::chrono::milliseconds data_block{std::chrono::minutes(3)};  // the message's writing, between two blocks taken
    std::chrono::milliseconds data_end{std::chrono::minutes(10)};   // the reply to the end of the message
    // With STARTTLS asked for, a server silent this long (not one byte of a greeting) is tried with TLS
    // from the start on a second connection, while the first still waits for the greeting: a server that
    // speaks TLS from the start is told apart at once, not after the whole wait.
    std::chrono::milliseconds tls_probe{std::chrono::seconds(3)};

    static Waits all(std::chrono::milliseconds wait) { return {wait, wait, wait, wait, wait, wait, wait}; }
};

struct Settings {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::None;
    std::string user;
    std::string password;
    Waits waits;
    std::chrono::milliseconds total_timeout{std::chrono::minutes(20)};  // one connection from its start to its end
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

// One logged-in session with the server. QUIT goes when it does, unless the connection has failed, and
// without waiting: a failed send answers at once.
class Connection {
public:
    // Connects, secures and logs in.
    static Result<Connection> open(const Transport& transport);
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;

    Status noop();
    // Who did not get a message that some recipients got, and the server's reply that kept them out.
    struct Undelivered {
        std::size_t delivered = 0;  // recipients who got it
        std::vector<std::string> recipients;
        std::string reason;
    };
    // The envelope and the message text (CRLF line ends); dot-stuffing is done here. Recipients the server
    // defers with 452 go in a further transaction while the last one took at least the 100 recipients
    // every server must take (so that a server taking fewer is not offered them again and again). A
    // failure delivered the message to no one; once a transaction has delivered, a later refusal or fault
    // answers who did not get it.
    Result<std::optional<Undelivered>> send(const std::string& sender, const std::vector<std::string>& recipients,
                                            std::string_view text);

    struct Session;

private:
    explicit Connection(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

}  // namespace tamrik::smtp_client
