// getaddrinfo with a deadline. The C library's lookup has no time-out of its own and cannot be stopped,
// so it runs on a thread of its own; when the deadline comes first the caller goes on, and the thread
// frees its answer when the resolver gives up by itself.
#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>

namespace tamrik::address_lookup {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

enum class Outcome { Found, Failed, TimedOut, TooMany };

struct Answer {
    Outcome outcome = Outcome::Failed;
    int code = 0;      // getaddrinfo's EAI_ code when Failed
    int os_error = 0;  // errno when that code is EAI_SYSTEM
    AddrInfoList list;  // when Found
};

// Lookups whose callers gave up may still be running; past this many, a new one is not started.
constexpr int kMaxRunning = 64;

Answer lookup(const std::string& host, const std::string& service, const addrinfo& hints,
              std::chrono::steady_clock::time_point deadline);

}  // namespace tamrik::address_lookup
