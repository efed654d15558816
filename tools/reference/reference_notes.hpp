// The hand-written notes of the command reference (docs/commands.notes): per command its sentence, the
// TypeScript type of its reply's data and of its channel's messages, the values its text arguments take,
// and the texts of its failures. The reference tool writes the docs from them; the reply-type test checks
// real replies against them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik::reference {

struct Notes {
    std::string name;
    std::string group;
    std::string sentence;
    std::string reply;    // TypeScript type of the envelope's data on success
    std::string channel;  // TypeScript type of a channel's messages, for commands that take one
    // The values a text argument or record member takes, by "argument" or "Record.member".
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> rejects;  // texts the call is rejected with beyond argument faults
    std::vector<std::string> errors;   // the main texts of a failure envelope
    int line = 0;
};

// The notes file: "## Group" headings, then per command "### name", its sentence (one or more lines) and
// lines "reply: T", "channel: T", "values: TARGET 'a' | 'b'", "rejects: text", "error: text".
std::vector<Notes> parse_notes(const std::string& text, std::vector<std::string>& problems);

// Whether a text is one that a notes line describes, each "{placeholder}" standing for any text.
bool matches_text(std::string_view pattern, std::string_view text);

}  // namespace tamrik::reference
