/*
 * Turns test JSON into values and a command's result into a Reply: the arguments go to
 * call_command as text, and a resolved answer is parsed into the envelope, with an exception for
 * JSON that can't be read.
 */
#include "support/reply.hpp"

#include <stdexcept>

namespace tamrik::testing {

Json parse(const std::string& text) {
    json::ParseError error;
    auto value = json::parse(text, &error);
    if (!value) throw std::runtime_error("bad test JSON: " + text + ": " + error.message);
    return *value;
}

Reply call_reply(const std::string& cmd, const Json& arguments, const CallOptions& options) {
    CallResult result = call_command(cmd, json::write(arguments), options);
    Reply reply;
    // An unhandled command counts as a rejection too, with the text call_command filled in; the
    // envelope stays untouched.
    if (!result.handled || !result.settlement.resolved) {
        reply.rejected = true;
        reply.rejection = result.settlement.text;
        return reply;
    }
    json::ParseError error;
    json::ParseOptions parse_options;
    parse_options.max_depth = 1000;  // the envelope wraps data that may itself nest to the reader's limit
    auto parsed = json::parse(result.settlement.text, &error, parse_options);
    if (!parsed) throw std::runtime_error("unreadable envelope: " + error.message);
    reply.envelope = std::move(*parsed);
    return reply;
}

}  // namespace tamrik::testing
