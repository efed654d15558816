// A command's settled reply as a JSON envelope, for tests that look at its fields.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/run_command.hpp"

namespace tamrik::testing {

// The envelope the command resolved with; a rejection gives {"rejected": TEXT}.
inline Json reply(const std::string& cmd, const std::string& payload) {
    auto result = call_command(cmd, payload);
    EXPECT_TRUE(result.handled) << cmd;
    std::string printed = result.printed();
    if (printed.rfind("rejected: ", 0) == 0) return Json{{"rejected", printed.substr(10)}};
    json::ParseError error;
    json::ParseOptions options;
    options.max_depth = 1000;  // the envelope wraps the data in three more levels
    auto envelope = json::parse(printed, &error, options);
    EXPECT_TRUE(envelope) << printed;
    return envelope ? *envelope : Json();
}

// The error text of a failed envelope, or "" for a success.
inline std::string error_of(const Json& envelope) {
    auto it = envelope.find("error");
    return it != envelope.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace tamrik::testing
