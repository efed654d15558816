// tamrik-reference: writes docs/commands.md and docs/tamrik.d.ts from the command table itself (the
// arguments each command decodes, in order, with the records' members) and from docs/commands.notes, the
// hand-written sentence, reply and error texts of each command.
//
//   tamrik-reference NOTES PAGE_API OUT_DIR     writes OUT_DIR/commands.md and OUT_DIR/tamrik.d.ts
//   tamrik-reference --check NOTES PAGE_API DOCS_DIR
//                                               fails when a command of the table has no notes (or notes
//                                               name a command the table lacks), or DOCS_DIR's files are
//                                               not what the table and the notes make now
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "reply_records.hpp"

namespace {

using tamrik::Json;

struct Notes {
    std::string name;
    std::string group;
    std::string sentence;
    std::string reply;    // TypeScript type of the envelope's data on success
    std::string channel;  // TypeScript type of a channel's messages, for commands that take one
    std::vector<std::string> rejects;  // texts the call is rejected with beyond argument faults
    std::vector<std::string> errors;   // the main texts of a failure envelope
    int line = 0;
};

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// The notes file: "## Group" headings, then per command "### name", its sentence (one or more lines) and
// lines "reply: T", "channel: T", "rejects: text", "error: text".
std::vector<Notes> parse_notes(const std::string& text, std::vector<std::string>& problems) {
    std::vector<Notes> out;
    std::string group;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    bool in_comment = false;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trim(raw);
        if (in_comment || line.starts_with("<!--")) {
            in_comment = line.find("-->") == std::string::npos;
            continue;
        }
        if (line.empty()) continue;
        if (line.starts_with("### ")) {
            out.push_back({trim(line.substr(4)), group, {}, {}, {}, {}, {}, number});
            continue;
        }
        if (line.starts_with("## ")) {
            group = trim(line.substr(3));
            continue;
        }
        if (line.starts_with("# ")) continue;
        if (out.empty()) {
            problems.push_back(fmt::format("notes line {}: text before the first command", number));
            continue;
        }
        Notes& notes = out.back();
        auto value_of = [&](std::string_view key) -> std::optional<std::string> {
            if (!line.starts_with(key)) return std::nullopt;
            return trim(line.substr(key.size()));
        };
        if (auto v = value_of("reply:")) notes.reply = *v;
        else if (auto v = value_of("channel:")) notes.channel = *v;
        else if (auto v = value_of("rejects:")) notes.rejects.push_back(*v);
        else if (auto v = value_of("error:")) notes.errors.push_back(*v);
        else notes.sentence += (notes.sentence.empty() ? "" : " ") + line;
    }
    return out;
}

// ---- types ----------------------------------------------------------------------------------------

// Every record met in the schemas, once by name, in the order first met.
class Records {
public:
    void collect(const Json& schema, std::vector<std::string>& problems) {
        const std::string kind = schema.at("kind");
        if (kind == "nullable" || kind == "union") {
            if (kind == "nullable") collect(schema.at("of"), problems);
            else for (const auto& s : schema.at("of")) collect(s, problems);
        } else if (kind == "array") {
            collect(schema.at("items"), problems);
        } else if (kind == "map") {
            collect(schema.at("values"), problems);
        } else if (kind == "record") {
            const std::string name = schema.at("name");
            auto [it, fresh] = by_name_.emplace(name, schema);
            if (!fresh) {
                if (it->second != schema) problems.push_back(fmt::format("two records are both named {}", name));
                return;
            }
            order_.push_back(name);
            for (const auto& field : schema.at("fields")) collect(field.at("type"), problems);
        }
    }
    const std::vector<std::string>& order() const { return order_; }
    const Json& at(const std::string& name) const { return by_name_.at(name); }
    bool has(const std::string& name) const { return by_name_.count(name) != 0; }

private:
    std::map<std::string, Json> by_name_;
    std::vector<std::string> order_;
};

std::string ts_type(const Json& schema) {
    const std::string kind = schema.at("kind");
    if (kind == "string") return "string";
    if (kind == "boolean") return "boolean";
    if (kind == "integer" || kind == "number") return "number";
    if (kind == "any") return "unknown";
    if (kind == "channel") return "Channel<any>";
    if (kind == "record") return schema.at("name");
    if (kind == "nullable") return ts_type(schema.at("of")) + " | null";
    if (kind == "map") return fmt::format("Record<string, {}>", ts_type(schema.at("values")));
    if (kind == "array") {
        std::string item = ts_type(schema.at("items"));
        return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
    }
    if (kind == "union") {
        std::string out;
        for (const auto& s : schema.at("of")) out += (out.empty() ? "" : " | ") + ts_type(s);
        return out;
    }
    throw std::runtime_error("a schema of unknown kind " + kind);
}

// As the reference shows a type: the TypeScript form, integers with their range.
std::string md_type(const Json& schema) {
    const std::string kind = schema.at("kind");
    if (kind == "integer") return fmt::format("integer ({})", schema.at("range").get<std::string>());
    if (kind == "record") {
        const std::string name = schema.at("name");
        std::string anchor;
        for (char c : name) anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return fmt::format("[{}](#{})", name, anchor);
    }
    if (kind == "nullable") return md_type(schema.at("of")) + " or null";
    if (kind == "array") return "array of " + md_type(schema.at("items"));
    if (kind == "map") return "object of " + md_type(schema.at("values"));
    if (kind == "union") {
        std::string out;
        for (const auto& s : schema.at("of")) out += (out.empty() ? "" : " or ") + md_type(s);
        return out;
    }
    if (kind == "any") return "any JSON value";
    if (kind == "channel") return "Channel";
    return kind;
}

// A value of the type for the one-line call.
std::string sample(const Json& schema, const Records& records, int depth = 0) {
    const std::string kind = schema.at("kind");
    if (kind == "string") return "'…'";
    if (kind == "boolean") return "true";
    if (kind == "integer" || kind == "number") return "0";
    if (kind == "any") return "null";
    if (kind == "channel") return "new Channel((message) => {})";
    if (kind == "nullable") return sample(schema.at("of"), records, depth);
    if (kind == "array") return "[]";
    if (kind == "map") return "{}";
    if (kind == "union") return sample(schema.at("of").at(0), records, depth);
    if (kind == "record") {
        if (depth > 0) return "{ … }";
        std::string out;
        for (const auto& field : schema.at("fields")) {
            if (!field.at("required").get<bool>()) continue;
            out += (out.empty() ? "" : ", ") + field.at("name").get<std::string>() + ": " +
                   sample(field.at("type"), records, depth + 1);
        }
        return out.empty() ? "{}" : "{ " + out + " }";
    }
    return "null";
}

std::string quoted_list(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += fmt::format("- `{}`\n", text);
    return out;
}

// ---- the two files --------------------------------------------------------------------------------

struct Entry {
    const Notes* notes;
    const tamrik::CommandTask* task;
};

std::string markdown(const std::vector<Entry>& entries, const Records& records) {
    std::string out =
        "<!-- Written by tools/reference from the command table and docs/commands.notes: edit those. -->\n"
        "# Command reference\n\n"
        "Every command the page can call with `window.__TAMRIK__.core.invoke(name, args)`. Arguments are the\n"
        "members of one object; a record argument is an object with the members listed under\n"
        "[Records](#records) (or an array of all its members in order). A successful call resolves with the\n"
        "envelope `{ success: true, data, error: null, timestamp }`; a failure of the work resolves with\n"
        "`{ success: false, data: null, error, timestamp }`. A missing or ill-typed argument rejects the\n"
        "promise with a text (``invalid args `KEY` for command `NAME`: …``); the few commands whose work\n"
        "also rejects say so. See docs/guide.md for how to handle both.\n\n";
    out += fmt::format("{} commands.\n\n", entries.size());
    std::string group;
    for (const auto& [notes, task] : entries) {
        if (notes->group != group) {
            group = notes->group;
            out += fmt::format("## {}\n\n", group);
        }
        out += fmt::format("### `{}`\n\n{}\n\n", notes->name, notes->sentence);
        if (task->arguments.empty()) {
            out += "Arguments: none.\n\n";
        } else {
            out += "| argument | type | |\n| --- | --- | --- |\n";
            for (const auto& argument : task->arguments)
                out += fmt::format("| `{}` | {} | {} |\n", argument.key, md_type(argument.schema()),
                                   argument.required ? "required" : "optional");
            out += "\n";
        }
        if (!notes->channel.empty()) out += fmt::format("Channel messages: `{}`.\n\n", notes->channel);
        out += fmt::format("Data on success: `{}`.\n\n", notes->reply);
        if (task->answers_later) out += "The call is answered when the person closes the dialog.\n\n";
        if (task->may_reject && !notes->rejects.empty()) {
            out += "Failures: a bad argument rejects; so do these failures of the work:\n\n" +
                   quoted_list(notes->rejects) + "\n";
            if (!notes->errors.empty())
                out += "Other failures answer `success: false` with `error`:\n\n" + quoted_list(notes->errors) + "\n";
        } else if (notes->errors.empty()) {
            out += "Failures: a bad argument rejects; a failure of the work answers `success: false`.\n\n";
        } else {
            out += "Failures: a bad argument rejects; a failure of the work answers `success: false` with `error`, "
                   "among others:\n\n" + quoted_list(notes->errors) + "\n";
        }
        std::string args;
        for (const auto& argument : task->arguments)
            if (argument.required)
                args += (args.empty() ? "" : ", ") + std::string(argument.key) + ": " + sample(argument.schema(), records);
        out += fmt::format("```js\nawait invoke('{}'{});\n```\n\n", notes->name, args.empty() ? "" : ", { " + args + " }");
    }
    out += "## Records\n\n";
    for (const auto& name : records.order()) {
        out += fmt::format("### {}\n\n| member | type | |\n| --- | --- | --- |\n", name);
        for (const auto& field : records.at(name).at("fields"))
            out += fmt::format("| `{}` | {} | {} |\n", field.at("name").get<std::string>(), md_type(field.at("type")),
                               field.at("required").get<bool>() ? "required" : "optional");
        out += "\n";
    }
    return out;
}

std::string typescript(const std::vector<Entry>& entries, const Records& records, const std::string& page_api) {
    std::string out =
        "// Written by tools/reference from the command table, docs/commands.notes and docs/page-api.d.ts.in:\n"
        "// edit those.\n\n";
    out += page_api;
    out += "\ndeclare namespace Tamrik {\n  // ---- records ----\n\n";
    for (const auto& name : records.order()) {
        out += fmt::format("  export interface {} {{\n", name);
        for (const auto& field : records.at(name).at("fields")) {
            // A defaulted member may be left out but not given as null; an optional one may be either.
            out += fmt::format("    {}{}: {};\n", field.at("name").get<std::string>(),
                               field.at("required").get<bool>() ? "" : "?", ts_type(field.at("type")));
        }
        out += "  }\n\n";
    }
    out += "  // ---- commands: the arguments each takes and the data of its successful reply ----\n\n";
    out += "  export interface Commands {\n";
    for (const auto& [notes, task] : entries) {
        out += fmt::format("    /** {} */\n    {}: {{\n      args: {{", notes->sentence, notes->name);
        for (const auto& argument : task->arguments)
            out += fmt::format(" {}{}: {};", argument.key, argument.required ? "" : "?", ts_type(argument.schema()));
        out += task->arguments.empty() ? "};\n" : " };\n";
        out += fmt::format("      data: {};\n", notes->reply);
        if (!notes->channel.empty()) out += fmt::format("      message: {};\n", notes->channel);
        out += "    };\n";
    }
    out += "  }\n";
    out += "}\n";
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: tamrik-reference [--check] NOTES PAGE_API DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool check = !args.empty() && args.front() == "--check";
    if (check) args.erase(args.begin());
    if (args.size() != 3) return usage();
    std::string notes_text, page_api;
    if (!read_file(args[0], notes_text) || !read_file(args[1], page_api)) {
        std::fprintf(stderr, "tamrik-reference: cannot read %s or %s\n", args[0].c_str(), args[1].c_str());
        return 2;
    }

    std::vector<std::string> problems;
    const std::vector<Notes> all_notes = parse_notes(notes_text, problems);
    const auto& table = tamrik::command_table();

    // The reference follows the notes' order (by group); a command of the table without notes still
    // gets its generated part, at the end, so that the build goes on, and the check fails.
    std::vector<Entry> entries;
    std::set<std::string> noted;
    std::vector<Notes> placeholders;
    for (const auto& notes : all_notes) {
        if (!noted.insert(notes.name).second)
            problems.push_back(fmt::format("notes line {}: {} is described twice", notes.line, notes.name));
        auto it = table.find(notes.name);
        if (it == table.end()) {
            problems.push_back(fmt::format("notes line {}: {} is not a command of the table", notes.line, notes.name));
            continue;
        }
        if (notes.sentence.empty() || notes.reply.empty())
            problems.push_back(fmt::format("notes line {}: {} needs a sentence and a reply", notes.line, notes.name));
        if (!notes.rejects.empty() && !it->second.may_reject)
            problems.push_back(fmt::format("notes line {}: {} answers every failure with an envelope, yet its notes "
                                           "say it rejects", notes.line, notes.name));
        entries.push_back({&notes, &it->second});
    }
    std::vector<std::string> missing;
    for (const auto& [name, task] : table)
        if (!noted.count(std::string(name))) missing.emplace_back(name);
    std::sort(missing.begin(), missing.end());
    placeholders.reserve(missing.size());
    for (const auto& name : missing) {
        problems.push_back(fmt::format("{} is a command of the table without an entry in the notes", name));
        placeholders.push_back({name, "Not yet described", "(no notes yet)", "unknown", {}, {}, {}, 0});
        entries.push_back({&placeholders.back(), &table.at(name)});
    }

    Records records;
    for (const auto& entry : entries)
        for (const auto& argument : entry.task->arguments) records.collect(argument.schema(), problems);
    Records replies;
    for (const auto& schema : tamrik::reference::reply_records()) replies.collect(schema, problems);
    for (const auto& name : replies.order())
        if (!records.has(name)) records.collect(replies.at(name), problems);

    const std::string md = markdown(entries, records);
    const std::string ts = typescript(entries, records, page_api);
    const std::string dir = args[2];

    if (!check) {
        for (const auto& problem : problems) std::fprintf(stderr, "tamrik-reference: warning: %s\n", problem.c_str());
        std::ofstream(dir + "/commands.md", std::ios::binary) << md;
        std::ofstream(dir + "/tamrik.d.ts", std::ios::binary) << ts;
        return 0;
    }

    for (const auto& [file, made] : {std::pair{std::string("commands.md"), &md}, std::pair{std::string("tamrik.d.ts"), &ts}}) {
        std::string kept;
        if (!read_file(dir + "/" + file, kept)) {
            problems.push_back(fmt::format("docs/{} is missing", file));
            continue;
        }
        if (kept == *made) continue;
        std::istringstream a(kept), b(*made);
        std::string la, lb;
        int line = 1;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
        problems.push_back(fmt::format("docs/{} is not what the command table and the notes make now (first "
                                       "difference at line {})", file, line));
    }
    for (const auto& problem : problems) std::fprintf(stderr, "tamrik-reference: %s\n", problem.c_str());
    if (!problems.empty()) {
        std::fprintf(stderr, "tamrik-reference: describe each command in docs/commands.notes, build, and copy the "
                             "build's reference/commands.md and reference/tamrik.d.ts into docs/ "
                             "(ninja reference-update)\n");
        return 1;
    }
    std::printf("tamrik-reference: %zu commands, docs/commands.md and docs/tamrik.d.ts are current\n", entries.size());
    return 0;
}
