// A command's settled reply as one JSON value, for table-driven tests that compare its fields.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/reply.hpp"

namespace tamrik::testing {

// The envelope the command resolved with; a rejection gives {"rejected": TEXT}. The payload is JSON text.
inline Json reply(const std::string& cmd, const std::string& payload) {
    json::ParseError error;
    auto arguments = json::parse(payload, &error);
    EXPECT_TRUE(arguments) << payload << ": " << error.message;
    Reply settled = call_reply(cmd, arguments ? *arguments : Json());
    if (settled.rejected) return Json{{"rejected", settled.rejection}};
    return settled.envelope;
}

// The error text of a failed envelope, or "" for a success.
inline std::string error_of(const Json& envelope) {
    auto it = envelope.find("error");
    return it != envelope.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace tamrik::testing
