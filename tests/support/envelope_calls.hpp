// Calls a command through the real dispatcher and takes its envelope apart.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/run_command.hpp"

namespace tamrik::testing {

// Calls the command through the real dispatcher and gives the envelope as JSON (a rejection gives
// {"rejected": text}).
inline Json call(const std::string& cmd, const Json& arguments) {
    auto result = call_command(cmd, json::write(arguments));
    if (!result.handled || !result.settlement.resolved) return Json{{"rejected", result.settlement.text}};
    json::ParseError error;
    auto parsed = json::parse(result.settlement.text, &error);
    return parsed ? *parsed : Json{{"unreadable", result.settlement.text}};
}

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
