/*
 * Answers four requests: names to addresses, an address to its name, a TCP connection test and a
 * ping. The connection test and the ping share one step that turns a host into socket addresses;
 * the first tries them in turn until one accepts, the second takes only the front one and leaves
 * the echo to the system's ping program. The plain name lookup goes straight to the resolver, even
 * for an IP literal. Every call blocks its thread until it has an answer, and failures travel up
 * as text until the public functions wrap them in a response.
 */
#include "processes/network_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "processes/command_service_launch.hpp"
#include "processes/network_service_ping.hpp"
#include "support/expected.hpp"
#include "support/io/deadline.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"
#include "support/io/pipe.hpp"
#include "support/io/program_run.hpp"
#include "support/io/unique_fd.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"
#include "support/url/ip_address.hpp"

namespace tamrik::network_service {
namespace {

// The resolver's list is owned through its head: one call frees all the entries, so pointers taken
// while walking it must not outlive the AddrInfoList.
struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

std::string resolver_error(int code) {
    // Here the cause is in errno, so nothing that may change errno can run between the resolver
    // call and this one.
    if (code == EAI_SYSTEM) return last_os_error_text();
    return fmt::format("failed to lookup address information: {}", ::gai_strerror(code));
}

// getaddrinfo with no service and the given hints; the resolver error's text on failure.
Result<AddrInfoList> resolve(const std::string& host, int flags) {
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would repeat each address once per type it supports.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (code != 0) return Failure{resolver_error(code)};
    return AddrInfoList(list);
}

// Room for either family, with the length that belongs to the one stored. The storage starts
// zeroed, so fields that socket_address does not write stay zero.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SocketAddress socket_address(const ip_address::Address& ip, std::uint16_t port) {
    SocketAddress out;
    if (const auto* v4 = std::get_if<ip_address::V4>(&ip)) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
        in->sin_family = AF_INET;
        // Only the port needs its bytes turned to network order: 443 (0x01BB) is stored as 01 BB.
        // The address bytes are copied as they stand.
        in->sin_port = htons(port);
        std::memcpy(&in->sin_addr, v4->data(), 4);
        out.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, std::get<ip_address::V6>(ip).data(), 16);
        out.length = sizeof(sockaddr_in6);
    }
    return out;
}

bool set_non_blocking(int fd, bool on) {
    int value = on ? 1 : 0;
    return ::ioctl(fd, FIONBIO, &value) == 0;
}

// One connection attempt; none on success, else the attempt's error text.
std::optional<std::string> try_connect(const SocketAddress& address, std::uint64_t timeout_ms) {
    // Owned here, so every return closes it, the successful one too: the connection is only a test
    // and is not handed on.
    UniqueFd socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return last_os_error_text();
    if (!set_non_blocking(socket.get(), true)) return last_os_error_text();
    const int rc = ::connect(socket.get(), address.get(), address.length);
    // Saved at once, since the ioctl of the next step may overwrite errno.
    const int connect_error = rc == 0 ? 0 : errno;
    if (!set_non_blocking(socket.get(), false)) return last_os_error_text();
    if (rc == 0) return std::nullopt;
    if (connect_error != EINPROGRESS) return os_error_text(connect_error);
    // Checked only now, so a zero timeout still reports a connection that succeeded or failed at
    // once; only one still in progress is turned down.
    if (timeout_ms == 0) return std::string("cannot set a 0 duration timeout");
    const Deadline deadline = Deadline::after_ms(timeout_ms);
    for (;;) {
        // The deadline is fixed before the loop, so a poll cut short by a signal resumes with the
        // time that is left. A poll that ran out also comes back here, and this is where the
        // timeout is reported.
        if (deadline.passed()) return std::string("connection timed out");
        pollfd entry{socket.get(), POLLOUT, 0};
        const int polled = ::poll(&entry, 1, deadline.poll_timeout());
        if (polled < 0) {
            if (errno == EINTR) continue;
            return last_os_error_text();
        }
        if (polled == 0) continue;
        // A failed attempt wakes the poll too, so waking is not yet success: the socket's own
        // error tells why it failed. Writable without either flag means connected.
        if (entry.revents & (POLLHUP | POLLERR)) {
            int pending = 0;
            socklen_t size = sizeof pending;
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return last_os_error_text();
            if (pending != 0) return os_error_text(pending);
            return std::string("no error set after POLLHUP");
        }
        return std::nullopt;
    }
}

// The socket addresses of `host` with `port`: an IP literal as it stands, anything else through the
// resolver in its order (repeats kept, families other than IPv4 and IPv6 skipped).
Result<std::vector<SocketAddress>> resolve_socket_addresses(const std::string& host, std::uint16_t port) {
    if (auto literal = ip_address::parse(host)) return std::vector<SocketAddress>{socket_address(*literal, port)};
    // The resolver takes a C string and would stop at the NUL, looking up "a" for "a\0b".
    if (host.find('\0') != std::string::npos)
        return Failure{fmt::format("Could not resolve '{}': file name contained an unexpected NUL byte", host)};
    auto list = resolve(host, 0);
    if (!list) return Failure{fmt::format("Could not resolve '{}': {}", host, list.error().text)};
    std::vector<SocketAddress> addresses;
    // The resolver was given no service, so the port is put in here. The result may be empty,
    // which both callers have to handle.
    for (const addrinfo* entry = list->get(); entry; entry = entry->ai_next)
        if (auto ip = ip_address::from_sockaddr(entry->ai_addr)) addresses.push_back(socket_address(*ip, port));
    return addresses;
}

std::string no_addresses(const std::string& host) { return fmt::format("Could not resolve '{}': no addresses", host); }

// The wait of ping's "-W" in seconds with three decimals: at least one millisecond.
std::string wait_seconds(std::optional<std::uint64_t> timeout_ms) {
    if (!timeout_ms) return fmt::format("{:.3f}", kDefaultPingWaitMs / 1000.0);
    // 1500 gives "1.500"; 0 is raised to 1 and gives "0.001".
    return fmt::format("{:.3f}", static_cast<double>(std::max<std::uint64_t>(*timeout_ms, 1)) / 1000.0);
}

// Runs the system's ping once (found through the shell's PATH, in the C locale, standard input from the
// null device) and waits for its end, with no limit of its own: "-W" bounds it.
Result<ProgramOutput> run_ping(const std::string& address, const std::string& seconds) {
    const auto command = command_service::build_child_command(
        std::string(kPingProgram), {"-n", "-c", "1", "-W", seconds, address}, std::nullopt,
        command_service::EnvChanges{{{"LC_ALL", "C"}}}, std::nullopt);
    UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_input) return Failure{last_os_error_text()};
    auto out = make_pipe();
    if (!out) return out.error();
    auto err = make_pipe();
    if (!err) return err.error();
    auto child = command_service::start_child(command, {null_input.get(), out->write.get(), err->write.get()});
    // The shell's copies of the write ends must be closed before the reading starts, or the pipes
    // would never reach end of file, even after ping has ended.
    null_input.reset();
    out->write.reset();
    err->write.reset();
    if (!child) return child.error();
    ProgramOutput output;
    // Both pipes are drained together and before the wait: a child blocked on a full pipe that
    // nobody reads would never exit.
    fd_io::read_both_to_end(out->read.get(), err->read.get(), output.out, output.err);
    int error = 0;
    const auto status = (*child)->wait(&error);
    if (status) output.exit_code = command_service::exit_code(*status);
    return output;
}

}  // namespace

ApiResponse dns_lookup_host(const std::string& host) {
    // Takes the error as finished text, so res_init cannot disturb it. That call reloads the
    // resolver's configuration, so the next lookup can see name servers changed since.
    auto fail = [&](const std::string& e) {
        ::res_init();
        return ApiResponse::failure(fmt::format("Could not resolve '{}': {}", host, e));
    };
    if (host.find('\0') != std::string::npos) return fail("data provided contains a nul byte");
    auto list = resolve(host, 0);
    if (!list) return fail(list.error().text);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = list->get(); entry; entry = entry->ai_next) {
        const auto ip = ip_address::from_sockaddr(entry->ai_addr);
        if (!ip) continue;
        std::string text = ip_address::to_text(*ip);
        // Repeats are dropped and the resolver's order kept: A, B, A gives A, B. If nothing
        // remains, the answer is an empty list, not a failure.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(std::move(text));
    }
    return ApiResponse::success_with(addresses);
}

ApiResponse dns_lookup_addr(const std::string& address) {
    const auto ip = ip_address::parse(white_space::trim(address));
    if (!ip) return ApiResponse::failure(fmt::format("'{}' is not an IP address", address));
    const SocketAddress socket = socket_address(*ip, 0);
    char host[1024];
    char service[32];
    // NI_NAMEREQD makes a missing name an error; without it the numeric address would come back as
    // if it were the name. The service is not used, so it stays numeric and needs no lookup.
    const int code = ::getnameinfo(socket.get(), socket.length, host, sizeof host, service, sizeof service,
                                   NI_NAMEREQD | NI_NUMERICSERV);
    std::string error;
    // The buffers are looked at only after a zero code, since a failed call need not have filled
    // them.
    if (code != 0) error = resolver_error(code);
    else if (!utf8::is_valid(host)) error = "Host UTF8 parsing failed";
    else if (!utf8::is_valid(service)) error = "Service UTF8 parsing failed";
    if (!error.empty()) {
        ::res_init();
        return ApiResponse::failure(fmt::format("No name found for {}: {}", ip_address::to_text(*ip), error));
    }
    return ApiResponse::success_with(std::string(host));
}

ApiResponse tcp_connect(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms) {
    auto addresses = resolve_socket_addresses(host, port);
    if (!addresses) return ApiResponse::failure(addresses.error().text);
    // Stands only if the list is empty; otherwise each failure replaces it, and the last address's
    // error is the one reported.
    std::string pending = no_addresses(host);
    for (const auto& address : *addresses) {
        // Each address gets the whole timeout: three silent ones at 2000 ms take about six
        // seconds.
        auto error = try_connect(address, timeout_ms);
        if (!error) return ApiResponse::success_with(ip_address::to_text(*ip_address::from_sockaddr(address.get())));
        pending = fmt::format("Could not connect to {}: {}", ip_address::socket_address_text(address.get()), *error);
    }
    return ApiResponse::failure(pending);
}

ApiResponse ping(const std::string& host, std::optional<std::uint64_t> timeout_ms) {
    auto addresses = resolve_socket_addresses(host, 0);
    if (!addresses) return ApiResponse::failure(addresses.error().text);
    if (addresses->empty()) return ApiResponse::failure(no_addresses(host));
    // Ping receives the text of the resolved address, not the host as given, so it has no name to
    // look up itself.
    const std::string address = ip_address::to_text(*ip_address::from_sockaddr(addresses->front().get()));
    auto output = run_ping(address, wait_seconds(timeout_ms));
    if (!output) return ApiResponse::failure(fmt::format("Could not start '{}': {}", kPingProgram, output.error().text));
    // A non-zero exit is not a failure at this point: the parser gets the exit code with both
    // texts and decides.
    auto reply = parse_ping_output(utf8::lossy(output->out), utf8::lossy(output->err), output->exit_code);
    if (!reply) return ApiResponse::failure(reply.error().text);
    return ApiResponse::success_with(*reply);
}

}  // namespace tamrik::network_service
