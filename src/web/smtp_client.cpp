#include "web/smtp_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "support/io/address_lookup.hpp"
#include "support/io/file_lock.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"
#include "support/memory/shared_library.hpp"
#include "support/text/base64.hpp"
#include "support/text/unicode_case.hpp"

namespace tamrik::smtp_client {
namespace {

// A reply line longer than this is no SMTP server's (the protocol's own limit is 512 bytes), nor a reply
// of more lines or bytes than these: a server that goes on past them is not heard out.
constexpr std::size_t kMaxReplyLine = 64 * 1024;
constexpr std::size_t kMaxReplyLines = 512;
constexpr std::size_t kMaxReplyBytes = 256 * 1024;
// Commands written at once to a server that offers PIPELINING before their replies are read: few enough
// that their replies fit the socket's buffers, so that neither side waits on the other to read.
constexpr std::size_t kPipelineBatch = 100;
// A server's answer that it takes no more recipients in this transaction (RFC 5321 3.3).
constexpr int kTooManyRecipients = 452;
// The recipients every server must take in one transaction (RFC 5321 4.5.3.1.8).
constexpr std::size_t kLeastRecipientsTaken = 100;

// OpenSSL's TLS library is opened on the first secured connection rather than linked (see
// support/memory/shared_library.hpp); it brings libcrypto, where the ERR_ and X509_ functions live. The macros of
// its headers that stand for SSL_ctrl and SSL_CTX_ctrl calls are written out as those calls.
#define TAMRIK_TLS_FUNCTIONS(X)                                                                               \
    X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_default_verify_paths)   \
    X(SSL_CTX_set_verify) X(SSL_new) X(SSL_free) X(SSL_set_fd) X(SSL_get0_param) X(SSL_ctrl) X(SSL_set1_host) \
    X(SSL_connect) X(SSL_get_verify_result) X(SSL_read) X(SSL_write) X(SSL_get_error) X(SSL_shutdown)         \
    X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_verify_cert_error_string) X(ERR_get_error) X(ERR_clear_error)     \
    X(ERR_peek_error) X(ERR_error_string_n)

TAMRIK_LIBRARY_TABLE(Tls, tls, "libssl.so.3", "TLS", TAMRIK_TLS_FUNCTIONS)

std::string tls_error_text(std::string_view what) {
    unsigned long code = tls().ERR_get_error();
    tls().ERR_clear_error();
    if (code == 0) return std::string(what);
    char buffer[256];
    tls().ERR_error_string_n(code, buffer, sizeof buffer);
    return fmt::format("{}: {}", what, buffer);
}

struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // the text after the code, one a line
    std::string text() const {
        std::string out = std::to_string(code);
        for (const auto& line : lines) out += " " + line;
        return out;
    }
};

// A TLS handshake that met a server speaking plain SMTP fails on the greeting's bytes: said so plainly.
std::string implicit_tls_hint(const std::string& text, std::uint16_t port) {
    if (text.find("wrong version number") == std::string::npos) return text;
    return fmt::format("the server does not speak TLS from the start on port {}: use port 587 (STARTTLS) or "
                       "turn off use_tls ({})",
                       port, text);
}

// A server that speaks TLS from the start waits for the handshake, and sends no greeting: a silence,
// or a close, before the first byte.
std::string greeting_hint(const std::string& text, Security security, bool heard) {
    if (security == Security::ImplicitTls || heard) return text;
    return fmt::format("{} before its greeting: a server that speaks TLS from the start sends none, so if this "
                       "one does, use port 465 with use_tls",
                       text);
}

}  // namespace

struct Connection::Session {
    UniqueFd fd;
    SSL* ssl = nullptr;
    Waits waits;
    // The connection failed (a time-out, a close, a TLS fault): nothing more is said on it, QUIT neither.
    bool broken = false;
    // Each step (a reply, a command's writing, a handshake) ends within the time-out as a whole, however
    // the server spreads its bytes over it; and all steps end by `end_of_all`, however many there are.
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds total_timeout;
    std::chrono::steady_clock::time_point end_of_all;
    std::string buffer;  // bytes read but not yet taken
    bool heard = false;  // the server has sent a byte
    std::vector<std::string> extensions;  // EHLO lines after the greeting line, upper-cased

    ~Session() {
        if (ssl) tls().SSL_free(ssl);
    }

    void start_step(std::chrono::milliseconds wait) {
        deadline = std::min(std::chrono::steady_clock::now() + wait, end_of_all);
    }

    Failure broke(Failure failure) {
        broken = true;
        return failure;
    }

    std::string timed_out_text(std::string_view doing) const {
        if (deadline < end_of_all) return fmt::format("timed out {}", doing);
        return fmt::format("timed out {}: the whole exchange with the server may take at most {}", doing,
                           wait_limit_text(total_timeout));
    }

    Status wait(short events, std::string_view doing) {
        pollfd p{fd.get(), events, 0};
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            int n = left.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(left.count()));
            if (n > 0) return std::nullopt;
            if (n == 0) return Failure{timed_out_text(doing)};
            if (errno != EINTR) return Failure{last_os_error_text()};
        }
    }

    // Runs one TLS step, waiting while it needs the socket.
    template <typename Step>
    Result<int> tls_step(Step step, std::string_view doing) {
        for (;;) {
            tls().ERR_clear_error();
            int n = step();
            if (n > 0) return n;
            int reason = tls().SSL_get_error(ssl, n);
            if (reason == SSL_ERROR_WANT_READ) {
                if (auto fault = wait(POLLIN, doing)) return *fault;
            } else if (reason == SSL_ERROR_WANT_WRITE) {
                if (auto fault = wait(POLLOUT, doing)) return *fault;
            } else if (reason == SSL_ERROR_ZERO_RETURN) {
                return Failure{"the server closed the connection"};
            } else if (reason == SSL_ERROR_SYSCALL && tls().ERR_peek_error() == 0) {
                return Failure{n == 0 || errno == 0 ? std::string("the server closed the connection") : last_os_error_text()};
            } else {
                return Failure{tls_error_text(fmt::format("TLS failure {}", doing))};
            }
        }
    }

    // Writes the bytes within the step; with `block`, each part the server takes starts a new step of
    // that length, so that a long message to a slow reader is bounded per block, not as a whole.
    Status write_all(std::string_view bytes, std::optional<std::chrono::milliseconds> block = std::nullopt) {
        while (!bytes.empty()) {
            std::size_t wrote = 0;
            if (ssl) {
                auto n = tls_step([&] { return tls().SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20))); },
                                  "writing to the server");
                if (!n) return n.error();
                wrote = static_cast<std::size_t>(*n);
            } else {
                if (auto fault = wait(POLLOUT, "writing to the server")) return fault;
                ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    return Failure{last_os_error_text()};
                }
                wrote = static_cast<std::size_t>(n);
            }
            bytes.remove_prefix(wrote);
            if (block) start_step(*block);
        }
        return std::nullopt;
    }

    Result<std::string> read_line() {
        for (;;) {
            auto end = buffer.find("\r\n");
            if (end == std::string::npos) end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + (buffer[end] == '\r' ? 2 : 1));
                return line;
            }
            if (buffer.size() > kMaxReplyLine) return Failure{"the server sent a reply line that is too long"};
            char chunk[4096];
            std::size_t got = 0;
            if (ssl) {
                auto n = tls_step([&] { return tls().SSL_read(ssl, chunk, sizeof chunk); }, "waiting for the server's reply");
                if (!n) return n.error();
                got = static_cast<std::size_t>(*n);
            } else {
                if (auto fault = wait(POLLIN, "waiting for the server's reply")) return *fault;
                ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    return Failure{last_os_error_text()};
                }
                if (n == 0) return Failure{"the server closed the connection"};
                got = static_cast<std::size_t>(n);
            }
            heard = true;
            buffer.append(chunk, got);
        }
    }

    Result<Reply> read_reply() {
        Reply reply;
        std::size_t bytes = 0;
        for (;;) {
            auto line = read_line();
            if (!line) return line.error();
            bytes += line->size() + 2;
            if (reply.lines.size() == kMaxReplyLines)
                return Failure{fmt::format("the server sent a reply of more than {} lines", kMaxReplyLines)};
            if (bytes > kMaxReplyBytes)
                return Failure{fmt::format("the server sent a reply of more than {} KiB", kMaxReplyBytes / 1024)};
            if (line->size() < 3 || !std::isdigit(static_cast<unsigned char>((*line)[0])) ||
                !std::isdigit(static_cast<unsigned char>((*line)[1])) || !std::isdigit(static_cast<unsigned char>((*line)[2])) ||
                (line->size() > 3 && (*line)[3] != ' ' && (*line)[3] != '-'))
                return Failure{fmt::format("the server sent a malformed reply: {}", *line)};
            int code = std::stoi(line->substr(0, 3));
            if (reply.code != 0 && code != reply.code) return Failure{"the server sent a malformed multi-line reply"};
            reply.code = code;
            reply.lines.push_back(line->size() > 4 ? line->substr(4) : std::string());
            if (line->size() <= 3 || (*line)[3] == ' ') return reply;
        }
    }

    // Sends a command (none: only reads) and wants a reply of the given class (2 for 2xx, 3 for 3xx)
    // within the wait.
    Result<Reply> exchange(std::string_view command, int wanted_class, std::string_view what,
                           std::chrono::milliseconds wait) {
        start_step(wait);
        if (!command.empty())
            if (auto fault = write_all(fmt::format("{}\r\n", command))) return broke(*fault);
        auto reply = read_reply();
        if (!reply) return broke(reply.error());
        if (reply->code / 100 != wanted_class)
            return Failure{fmt::format("{} was refused: {}", what, reply->text())};
        return reply;
    }

    // The name EHLO gives (RFC 5321 4.1.4): the machine's domain name when its host name is one, else the
    // address literal of this end of the connection.
    std::string greeting_name() const {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0 && is_domain(name)) return name;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        char text[INET6_ADDRSTRLEN] = {};
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            if (local.ss_family == AF_INET &&
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text))
                return fmt::format("[{}]", text);
            if (local.ss_family == AF_INET6 &&
                ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text))
                return fmt::format("[IPv6:{}]", text);
        }
        return "[127.0.0.1]";
    }

    // A name of dot-separated labels of letters, digits and hyphens, with two labels at least.
    static bool is_domain(std::string_view name) {
        if (name.find('.') == std::string_view::npos || name.front() == '.' || name.back() == '.' ||
            name.find("..") != std::string_view::npos)
            return false;
        return std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
        });
    }

    // Whether the server has said something (or closed) within `limit` of the step's wait, which goes on
    // afterwards to its own end. Only this wait's silence counts: an earlier address that did not answer
    // the connect is not this server's.
    bool heard_within(std::chrono::milliseconds limit) {
        if (heard || !buffer.empty()) return true;
        const auto step_end = deadline;
        deadline = std::min(step_end, std::chrono::steady_clock::now() + limit);
        const bool said = !wait(POLLIN, "waiting for the server's greeting");
        deadline = step_end;
        return said;
    }

    Status hello() {
        auto reply = exchange(fmt::format("EHLO {}", greeting_name()), 2, "EHLO", waits.command);
        if (!reply) return reply.error();
        extensions.clear();
        for (std::size_t i = 1; i < reply->lines.size(); ++i) extensions.push_back(unicode_case::to_upper_full(reply->lines[i]));
        return std::nullopt;
    }

    bool offers(std::string_view keyword) const {
        for (const auto& line : extensions)
            if (line == keyword || line.starts_with(std::string(keyword) + " ")) return true;
        return false;
    }

    // The AUTH mechanisms offered, from "AUTH PLAIN LOGIN" or the older "AUTH=PLAIN LOGIN".
    std::vector<std::string> mechanisms() const {
        std::vector<std::string> out;
        for (const auto& line : extensions) {
            if (!line.starts_with("AUTH ") && !line.starts_with("AUTH=")) continue;
            std::size_t at = 5;
            while (at < line.size()) {
                std::size_t end = line.find(' ', at);
                if (end == std::string::npos) end = line.size();
                if (end > at) out.push_back(line.substr(at, end - at));
                at = end + 1;
            }
        }
        return out;
    }

    Status start_tls(SSL_CTX* context, const std::string& host) {
        start_step(waits.connect);
        ssl = tls().SSL_new(context);
        if (!ssl) return Failure{tls_error_text("TLS setup failed")};
        tls().SSL_set_fd(ssl, fd.get());
        in6_addr ip{};
        const bool literal = ::inet_pton(AF_INET, host.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ip) == 1;
        if (literal) {
            tls().X509_VERIFY_PARAM_set1_ip_asc(tls().SSL_get0_param(ssl), host.c_str());
        } else {
            tls().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
            tls().SSL_set1_host(ssl, host.c_str());
        }
        auto done = tls_step([&] { return tls().SSL_connect(ssl); }, "in the TLS handshake");
        if (!done) {
            long verify = tls().SSL_get_verify_result(ssl);
            if (verify != X509_V_OK)
                return Failure{fmt::format("the server's certificate was not accepted: {}",
                                           tls().X509_verify_cert_error_string(verify))};
            return done.error();
        }
        return std::nullopt;
    }

    // A TCP connection to the first address of `host` that answers. The lookup and every address each get
    // a step's time, and all of them together end with the whole exchange's limit.
    Status connect(const std::string& host, std::uint16_t port) {
        start_step(waits.connect);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_family = AF_UNSPEC;
        auto found = address_lookup::lookup(host, std::to_string(port), hints, deadline);
        switch (found.outcome) {
            case address_lookup::Outcome::Found: break;
            case address_lookup::Outcome::TimedOut:
                return Failure{timed_out_text(fmt::format("looking up the address of {}", host))};
            case address_lookup::Outcome::TooMany:
                return Failure{fmt::format("too many address lookups are still running (at most {})",
                                           address_lookup::kMaxRunning)};
            case address_lookup::Outcome::Failed:
                return Failure{fmt::format("failed to lookup address information: {}",
                                           found.code == EAI_SYSTEM ? os_error_text(found.os_error)
                                                                    : std::string(::gai_strerror(found.code)))};
        }
        std::string last_error = "no address to connect to";
        for (const addrinfo* at = found.list.get(); at; at = at->ai_next) {
            start_step(waits.connect);
            fd = UniqueFd(::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol));
            if (!fd) {
                last_error = last_os_error_text();
                continue;
            }
            if (::connect(fd.get(), at->ai_addr, at->ai_addrlen) == 0) return std::nullopt;
            int error = errno;
            if (error == EINPROGRESS) {
                if (auto fault = wait(POLLOUT, "connecting to the server")) {
                    fd.reset();
                    // With the whole exchange's time spent, no other address gets a turn.
                    if (deadline == end_of_all) return fault;
                    last_error = fault->text;
                    continue;
                }
                socklen_t length = sizeof error;
                if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                if (error == 0) return std::nullopt;
            }
            last_error = os_error_text(error);
            fd.reset();
        }
        return Failure{last_error};
    }

    // The server's AUTH mechanisms, or why there is none this client can use.
    Status login(const std::string& user, const std::string& password, Security security) {
        auto offered = mechanisms();
        auto has = [&](std::string_view m) { return std::find(offered.begin(), offered.end(), m) != offered.end(); };
        if (has("PLAIN")) {
            std::string token = std::string(1, '\0') + user + '\0' + password;
            auto reply = exchange("AUTH PLAIN " + base64::encode(token), 2, "the login (AUTH PLAIN)", waits.command);
            return reply ? Status{} : Status{reply.error()};
        }
        if (has("LOGIN")) {
            if (auto r = exchange("AUTH LOGIN", 3, "the login (AUTH LOGIN)", waits.command); !r) return r.error();
            if (auto r = exchange(base64::encode(user), 3, "the login (AUTH LOGIN)", waits.command); !r) return r.error();
            auto r = exchange(base64::encode(password), 2, "the login (AUTH LOGIN)", waits.command);
            return r ? Status{} : Status{r.error()};
        }
        // Servers commonly offer AUTH only once the connection is encrypted.
        if (offered.empty() && security == Security::None && offers("STARTTLS"))
            return Failure{"the server asks for TLS first: it offers a login only after STARTTLS, which use_tls in "
                           "the SMTP settings turns on"};
        return Failure{"the server offers no login mechanism this client supports (PLAIN or LOGIN)"};
    }
};

// What a transaction that delivered took: how many recipients, and those deferred (452) with the reply
// to the first of them.
struct Taken {
    std::size_t accepted = 0;
    std::vector<std::string> deferred;
    std::string deferral;
};

// A transaction's envelope and message.
static Result<Taken> transaction(Connection::Session& session, const std::string& mail,
                                                    const std::vector<std::string>& recipients,
                                                    std::string_view stuffed);

// ---- Transport ----

Result<Transport> Transport::create(Settings settings) {
    Transport transport(std::move(settings));
    if (transport.settings_.security == Security::None) return transport;
    if (!tls().error.empty()) return Failure{tls().error};
    SSL_CTX* context = tls().SSL_CTX_new(tls().TLS_client_method());
    if (!context) return Failure{tls_error_text("the TLS client context could not be made")};
    transport.context_ = context;
    if (tls().SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1 || tls().SSL_CTX_set_default_verify_paths(context) != 1)
        return Failure{tls_error_text("the TLS client context could not be set up")};
    tls().SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return transport;
}

Transport::~Transport() {
    if (context_) tls().SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}
Transport::Transport(Transport&& other) noexcept
    : settings_(std::move(other.settings_)), context_(std::exchange(other.context_, nullptr)) {}
Transport& Transport::operator=(Transport&& other) noexcept {
    if (this != &other) {
        if (context_) tls().SSL_CTX_free(static_cast<SSL_CTX*>(context_));
        settings_ = std::move(other.settings_);
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<Session> session) : session_(std::move(session)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

Connection::~Connection() {
    if (!session_ || session_->broken) return;
    // A polite end, tried once: neither the writing nor the server's answer is waited for.
    constexpr std::string_view kQuit = "QUIT\r\n";
    tls().ERR_clear_error();
    if (session_->ssl) {
        (void)tls().SSL_write(session_->ssl, kQuit.data(), static_cast<int>(kQuit.size()));
        (void)tls().SSL_shutdown(session_->ssl);
        tls().ERR_clear_error();
    } else {
        (void)::send(session_->fd.get(), kQuit.data(), kQuit.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// Whether a connection of its own to the server completes a TLS handshake before the end of all: a
// certificate that is not accepted still tells TLS apart. Nothing is sent on it after the handshake.
static bool speaks_tls_from_the_start(const Transport& transport, std::chrono::steady_clock::time_point end_of_all) {
    const Settings& s = transport.settings();
    // A server that speaks TLS answers a handshake at once; one that serves a connection at a time holds
    // the probe in its queue, and must not hold the send for a whole step.
    constexpr std::chrono::milliseconds kProbeLimit{std::chrono::seconds(10)};
    Connection::Session probe;
    probe.waits = s.waits;
    probe.waits.connect = std::min(s.waits.connect, kProbeLimit);
    probe.total_timeout = s.total_timeout;
    probe.end_of_all = end_of_all;
    if (probe.connect(s.host, s.port)) return false;
    auto fault = probe.start_tls(static_cast<SSL_CTX*>(transport.tls_context()), s.host);
    return !fault || fault->text.starts_with("the server's certificate was not accepted");
}

Result<Connection> Connection::open(const Transport& transport) {
    const Settings& s = transport.settings();
    auto session = std::make_unique<Session>();
    session->waits = s.waits;
    session->total_timeout = s.total_timeout;
    session->end_of_all = std::chrono::steady_clock::now() + s.total_timeout;
    if (auto fault = session->connect(s.host, s.port)) return *fault;
    auto context = static_cast<SSL_CTX*>(transport.tls_context());
    // A failure before the login ends drops the session without QUIT: the connection is closed.
    auto fail = [](Failure failure) -> Result<Connection> { return failure; };
    if (s.security == Security::ImplicitTls)
        if (auto fault = session->start_tls(context, s.host)) return fail(Failure{implicit_tls_hint(fault->text, s.port)});
    session->start_step(s.waits.greeting);
    if (s.security == Security::StartTls && !session->heard_within(s.waits.tls_probe) &&
        speaks_tls_from_the_start(transport, session->end_of_all))
        return fail(Failure{"the server speaks TLS from the start: use port 465 (or turn off use_tls)"});
    auto greeting = session->read_reply();
    if (!greeting) return fail(Failure{greeting_hint(greeting.error().text, s.security, session->heard)});
    if (greeting->code / 100 != 2) return fail(Failure{fmt::format("the connection was refused: {}", greeting->text())});
    if (auto fault = session->hello()) return fail(*fault);
    if (s.security == Security::StartTls) {
        if (!session->offers("STARTTLS")) return fail(Failure{"the server does not offer STARTTLS"});
        if (auto r = session->exchange("STARTTLS", 2, "STARTTLS", s.waits.command); !r) return fail(r.error());
        session->buffer.clear();  // nothing sent before the handshake may be taken as protected
        if (auto fault = session->start_tls(context, s.host)) return fail(*fault);
        if (auto fault = session->hello()) return fail(*fault);
    }
    if (auto fault = session->login(s.user, s.password, s.security)) return fail(*fault);
    return Connection(std::move(session));
}

Status Connection::noop() {
    auto reply = session_->exchange("NOOP", 2, "NOOP", session_->waits.command);
    if (!reply) return reply.error();
    return std::nullopt;
}

Result<std::optional<Connection::Undelivered>> Connection::send(const std::string& sender,
                                                               const std::vector<std::string>& recipients,
                                                               std::string_view text) {
    std::string stuffed;
    stuffed.reserve(text.size() + text.size() / 64 + 8);
    bool line_start = true;
    for (char c : text) {
        if (line_start && c == '.') stuffed += '.';
        stuffed += c;
        line_start = c == '\n';
    }
    if (!stuffed.ends_with("\r\n")) stuffed += "\r\n";
    // A server that announces SIZE refuses a message too large for it at MAIL, before it is uploaded.
    std::string mail = fmt::format("MAIL FROM:<{}>", sender);
    if (session_->offers("SIZE")) mail += fmt::format(" SIZE={}", stuffed.size());
    stuffed += ".\r\n";
    std::vector<std::string> pending = recipients;
    std::size_t delivered = 0;
    while (!pending.empty()) {
        auto taken = transaction(*session_, mail, pending, stuffed);
        if (!taken) {
            if (delivered == 0) return taken.error();
            return std::optional(Undelivered{delivered, std::move(pending), taken.error().text});
        }
        delivered += taken->accepted;
        // RFC 5321 4.5.3.1.8: every server takes 100 recipients a transaction. One that took fewer
        // would take as few next time, and each further transaction uploads the whole message.
        if (!taken->deferred.empty() && taken->accepted < kLeastRecipientsTaken)
            return std::optional(Undelivered{delivered, std::move(taken->deferred), std::move(taken->deferral)});
        pending = std::move(taken->deferred);
    }
    return std::optional<Undelivered>();
}

static Result<Taken> transaction(Connection::Session& session, const std::string& mail,
                                                    const std::vector<std::string>& recipients,
                                                    std::string_view stuffed) {
    std::vector<std::string> commands = {mail};
    for (const auto& recipient : recipients) commands.push_back(fmt::format("RCPT TO:<{}>", recipient));
    const std::size_t batch = session.offers("PIPELINING") ? kPipelineBatch : 1;
    Taken taken;
    for (std::size_t at = 0; at < commands.size(); at += batch) {
        const std::size_t end = std::min(commands.size(), at + batch);
        std::string written;
        for (std::size_t i = at; i < end; ++i) written += commands[i] + "\r\n";
        session.start_step(session.waits.command);
        if (auto fault = session.write_all(written)) return session.broke(*fault);
        for (std::size_t i = at; i < end; ++i) {
            session.start_step(session.waits.command);
            auto reply = session.read_reply();
            if (!reply) return session.broke(reply.error());
            if (i == 0) {
                if (reply->code / 100 != 2) return Failure{fmt::format("the sender was refused: {}", reply->text())};
                continue;
            }
            const std::string& recipient = recipients[i - 1];
            if (reply->code / 100 == 2) {
                ++taken.accepted;
            } else if (reply->code == kTooManyRecipients) {
                if (taken.deferred.empty())
                    taken.deferral = fmt::format("the recipient {} was refused: {}", recipient, reply->text());
                taken.deferred.push_back(recipient);
            } else {
                return Failure{fmt::format("the recipient {} was refused: {}", recipient, reply->text())};
            }
        }
    }
    // A server that takes none of them now takes none later either.
    if (taken.accepted == 0) return Failure{taken.deferral};
    if (auto r = session.exchange("DATA", 3, "DATA", session.waits.data_start); !r) return r.error();
    session.start_step(session.waits.data_block);
    if (auto fault = session.write_all(stuffed, session.waits.data_block)) return session.broke(*fault);
    if (auto r = session.exchange("", 2, "the message", session.waits.data_end); !r) return r.error();
    return taken;
}

}  // namespace tamrik::smtp_client
