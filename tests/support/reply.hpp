// Calling a command through the real dispatcher and taking its settled reply apart: the envelope, or a
// rejection.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/json/json.hpp"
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

// The envelope as JSON; a rejection gives {"rejected": TEXT}.
inline Json call(const std::string& cmd, const Json& arguments, const CallOptions& options = {}) {
    Reply settled = call_reply(cmd, arguments, options);
    if (settled.rejected) return Json{{"rejected", settled.rejection}};
    return std::move(settled.envelope);
}
// The same with the arguments as JSON text.
inline Json reply(const std::string& cmd, const std::string& payload) { return call(cmd, parse(payload)); }

// The `data` of a successful envelope; fails the test otherwise.
inline Json data_of(const Json& envelope) {
    EXPECT_EQ(envelope.value("success", false), true) << json::write(envelope);
    return envelope.contains("data") ? envelope["data"] : Json();
}
// The `error` text of a failed envelope; "<success>" when it succeeded.
inline std::string error_of(const Json& envelope) {
    if (envelope.value("success", false)) return "<success>";
    if (envelope.contains("rejected")) return "rejected: " + envelope["rejected"].get<std::string>();
    return envelope["error"].is_string() ? envelope["error"].get<std::string>() : "<no error>";
}

// The error text of an envelope's JSON text.
inline std::string error_in(const std::string& envelope_text) {
    json::ParseError error;
    auto parsed = json::parse(envelope_text, &error);
    return parsed ? error_of(*parsed) : "<unreadable>";
}

}  // namespace tamrik::testing
