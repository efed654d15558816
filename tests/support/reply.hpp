// The settled reply of a command call as JSON: the envelope, or a rejection.
#pragma once

#include <string>

#include "support/json.hpp"
#include "support/run_command.hpp"

namespace tamrik::testing {

struct Reply {
    bool rejected = false;
    std::string rejection;  // the rejection text
    Json envelope;          // success, data, error, timestamp

    bool success() const { return !rejected && envelope.at("success").get<bool>(); }
    const Json& data() const { return envelope.at("data"); }
    // The error text, or "" for a success; a rejection gives "rejected: TEXT".
    std::string error() const {
        if (rejected) return "rejected: " + rejection;
        const Json& e = envelope.at("error");
        return e.is_null() ? std::string() : e.get<std::string>();
    }
};

// Parses JSON written by a test; a fault is a broken test.
Json parse(const std::string& text);

Reply call_reply(const std::string& cmd, const Json& arguments, const CallOptions& options = {});

}  // namespace tamrik::testing
