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
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "reference_notes.hpp"
#include "reply_records.hpp"

namespace {

using tamrik::Json;

using tamrik::reference::Notes;
using tamrik::reference::parse_notes;

// Binary mode keeps line ends as they stand on disk, which matters because main compares the kept
// docs with the new text byte by byte. False comes only from a file that cannot be opened, and out
// is then left as it was; an empty file gives true and an empty text.
bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// ---- types ----------------------------------------------------------------------------------------

// Every record met in the schemas, once by name, in the order first met.
class Records {
public:
    // Walks the schema depth first through nullables, unions, arrays, maps and record members; the
    // other kinds end the walk. A clash of names goes to problems and the walk of the rest goes
    // on, so one run can report several.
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
            // emplace keeps the first schema under a name. Meeting an equal one again is normal,
            // since commands may share a record; a different one would leave one heading and one
            // interface to stand for two shapes, so it is reported and the first stays.
            auto [it, fresh] = by_name_.emplace(name, schema);
            if (!fresh) {
                if (it->second != schema) problems.push_back(fmt::format("two records are both named {}", name));
                return;
            }
            // The name goes in before its members are walked, so a record stands ahead of the new
            // ones it holds: A with an array of B gives the order A, B.
            order_.push_back(name);
            for (const auto& field : schema.at("fields")) collect(field.at("type"), problems);
        }
    }
    const std::vector<std::string>& order() const { return order_; }
    const Json& at(const std::string& name) const { return by_name_.at(name); }
    bool has(const std::string& name) const { return by_name_.count(name) != 0; }
    // The type of a record's member, or null when there is no such record or member.
    Json* member_type(const std::string& record, const std::string& member) {
        // The result points into the stored record, so a change through it reaches the member
        // tables, interfaces, array forms and sample calls, which read the record from here.
        // Copies nested in other schemas stay unchanged, but there a record is printed by its name
        // alone.
        auto it = by_name_.find(record);
        if (it == by_name_.end()) return nullptr;
        for (auto& field : it->second.at("fields"))
            if (field.at("name") == member) return &field.at("type");
        return nullptr;
    }
    // The records met so far are those of arguments: the page may give them as arrays too.
    void end_of_arguments() { argument_count_ = order_.size(); }
    // Tests the first argument_count_ names of order_: with A, B, C and a count of 2, C is a reply
    // record. Until end_of_arguments is called the count is 0 and the answer is false.
    bool is_argument(const std::string& name) const {
        const auto end = order_.begin() + static_cast<std::ptrdiff_t>(argument_count_);
        return std::find(order_.begin(), end, name) != end;
    }

private:
    std::map<std::string, Json> by_name_;
    // Kept beside the map because the map iterates by name, while the docs list records as they
    // were met.
    std::vector<std::string> order_;
    std::size_t argument_count_ = 0;
};

// A text argument or member that takes only some values: {"kind": "literals", "values": [...]} in place
// of its string kind (inside a nullable or an array too). False when the schema holds no text there.
bool restrict_to_values(Json& schema, const std::vector<std::string>& values) {
    // Only the innermost string is replaced, so the wrapping stays: a nullable string limited to
    // 'a' and 'b' prints as 'a' | 'b' | null. Unions, maps and records are not entered and give
    // false.
    const std::string kind = schema.at("kind");
    if (kind == "nullable") return restrict_to_values(schema.at("of"), values);
    if (kind == "array") return restrict_to_values(schema.at("items"), values);
    // A schema already turned into literals is no longer a string, so restricting the same target
    // twice fails here and apply_values reports it.
    if (kind != "string") return false;
    schema = Json{{"kind", "literals"}, {"values", values}};
    return true;
}

// The separator goes before each value but the first: csv and excel with " | " give 'csv' |
// 'excel'. add_values ends a value at the next single quote, so no value can hold a quote itself.
std::string quoted_values(const Json& schema, std::string_view between) {
    std::string out;
    for (const auto& value : schema.at("values"))
        out += fmt::format("{}'{}'", out.empty() ? "" : between, value.get<std::string>());
    return out;
}

// Where a type stands: an argument's records may also be given as arrays of their members.
enum class Side { Argument, Reply };

// Passes side down unchanged, so records deep inside an argument's arrays or maps may be given as
// arrays too. Records are written by name alone; typescript() declares what the names stand for.
std::string ts_type(const Json& schema, Side side) {
    const std::string kind = schema.at("kind");
    if (kind == "string") return "string";
    if (kind == "literals") return quoted_values(schema, " | ");
    if (kind == "boolean") return "boolean";
    if (kind == "integer" || kind == "number") return "number";
    if (kind == "any") return "unknown";
    if (kind == "channel") return "Channel<any>";
    if (kind == "record") {
        const std::string name = schema.at("name");
        return side == Side::Argument ? name + " | " + name + "Array" : name;
    }
    if (kind == "nullable") return ts_type(schema.at("of"), side) + " | null";
    if (kind == "map") return fmt::format("Record<string, {}>", ts_type(schema.at("values"), side));
    if (kind == "array") {
        std::string item = ts_type(schema.at("items"), side);
        // A space marks a type made of several parts, which may need brackets before []: string |
        // null becomes (string | null)[], while string becomes string[]. Record<string, number>
        // gets brackets as well, which do not change its meaning.
        return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
    }
    if (kind == "union") {
        std::string out;
        for (const auto& s : schema.at("of")) out += (out.empty() ? "" : " | ") + ts_type(s, side);
        return out;
    }
    // Nothing in main catches this, so a new kind of schema stops the tool until it gets a case
    // here. Both texts are made before a file is opened for writing, so the old docs stay as they
    // were.
    throw std::runtime_error("a schema of unknown kind " + kind);
}

// The array form of an argument record: every member in order. The decoder lets only the members that
// keep a default be left off its end, but a schema does not tell those from the other optional ones, so
// the declaration lets every optional member at the end be left off.
std::string ts_tuple(const Json& record) {
    const Json& fields = record.at("fields");
    // Counts back over the optional members at the end. With required, optional, required,
    // optional the count stops at 3, so only the last member gets a "?". The second gets none,
    // because TypeScript allows no required element after an optional one in a tuple.
    std::size_t required_count = fields.size();
    while (required_count > 0 && !fields.at(required_count - 1).at("required").get<bool>()) --required_count;
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += fmt::format("{}{}{}: {}", i == 0 ? "" : ", ", fields[i].at("name").get<std::string>(),
                           i < required_count ? "" : "?", ts_type(fields[i].at("type"), Side::Argument));
    return "[" + out + "]";
}

// As the reference shows a type: the TypeScript form, integers with their range.
std::string md_type(const Json& schema) {
    const std::string kind = schema.at("kind");
    if (kind == "integer") return fmt::format("integer ({})", schema.at("range").get<std::string>());
    // Joined with "or", as are nullables and unions below, because a "|" would split the cell of
    // the Markdown tables this text goes into.
    if (kind == "literals") return quoted_values(schema, " or ");
    if (kind == "record") {
        const std::string name = schema.at("name");
        std::string anchor;
        // The anchor is the heading in lower case, so a record named FileInfo links to #fileinfo.
        // The cast matters because std::tolower is undefined for a negative char.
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
    if (kind == "literals") return fmt::format("'{}'", schema.at("values").at(0).get<std::string>());
    if (kind == "boolean") return "true";
    if (kind == "integer" || kind == "number") return "0";
    if (kind == "any") return "null";
    if (kind == "channel") return "new Channel((message) => {})";
    if (kind == "nullable") return sample(schema.at("of"), records, depth);
    if (kind == "array") return "[]";
    if (kind == "map") return "{}";
    if (kind == "union") return sample(schema.at("of").at(0), records, depth);
    if (kind == "record") {
        // A record inside a record is cut to an ellipsis, which keeps the call on one line. Only
        // entering a record raises depth; nullables and unions pass it on as it is.
        if (depth > 0) return "{ … }";
        std::string out;
        // Members are read from records and not from the schema at hand, because apply_values puts
        // the notes' values there: a member limited to 'csv' and 'excel' shows 'csv' instead of
        // '…'.
        for (const auto& field : records.at(schema.at("name")).at("fields")) {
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
    // Neither this pointer nor the next is owned. main keeps the parsed notes, the placeholders
    // and the table alive and unmoved for as long as the entries are used.
    const Notes* notes;
    const tamrik::CommandTask* task;
    std::vector<Json> schemas;  // of the task's arguments, in order, with the values the notes give
};

// Writes the commands in the order of entries, then the records. Schemas are read by the index of
// their argument, so an entry must hold one schema per argument, as main fills it.
std::string markdown(const std::vector<Entry>& entries, const Records& records) {
    std::string out =
        "<!-- Written by tools/reference from the command table and docs/commands.notes: edit those. -->\n"
        "# Command reference\n\n"
        "Every command the page can call with `window.__TAMRIK__.core.invoke(name, args)`. Arguments are the\n"
        "members of one object; a record argument is an object with the members listed under\n"
        "[Records](#records), or an array of its members in order (tamrik.d.ts declares it as the record's\n"
        "name followed by `Array`), where an optional member stands as null at least (only a few that keep a\n"
        "default may be left off its end). A text shown as `'a' or 'b'` takes only those values. A successful\n"
        "call resolves with the envelope `{ success: true, data, error: null, timestamp }`; a failure of the\n"
        "work resolves with `{ success: false, data: null, error, timestamp }`. A missing or ill-typed\n"
        "argument rejects the promise with a text (``invalid args `KEY` for command `NAME`: …``); the few\n"
        "commands whose work also rejects say so. See docs/guide.md for how to handle both.\n\n";
    out += fmt::format("{} commands.\n\n", entries.size());
    std::string group;
    for (const auto& [notes, task, schemas] : entries) {
        // A heading is written whenever the group differs from that of the command before, so the
        // commands of a group must stand together or its heading appears twice. Commands ahead of
        // the first group get no heading.
        if (notes->group != group) {
            group = notes->group;
            out += fmt::format("## {}\n\n", group);
        }
        out += fmt::format("### `{}`\n\n{}\n\n", notes->name, notes->sentence);
        if (task->arguments.empty()) {
            out += "Arguments: none.\n\n";
        } else {
            out += "| argument | type | |\n| --- | --- | --- |\n";
            for (std::size_t i = 0; i < task->arguments.size(); ++i)
                out += fmt::format("| `{}` | {} | {} |\n", task->arguments[i].key, md_type(schemas[i]),
                                   task->arguments[i].required ? "required" : "optional");
            out += "\n";
        }
        if (!notes->channel.empty()) out += fmt::format("Channel messages: `{}`.\n\n", notes->channel);
        out += fmt::format("Data on success: `{}`.\n\n", notes->reply);
        if (task->answers_later) out += "The call is answered when the person closes the dialog.\n\n";
        // The paragraph has three forms: the work can reject with listed texts, no error texts are
        // listed, or some are. A command that may reject but has no rejects lines takes one of the
        // last two.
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
        // Optional arguments are left out of the example. A command with a required text path and
        // an optional flag gives await invoke('name', { path: '…' }), and one with no required
        // arguments gives await invoke('name').
        std::string args;
        for (std::size_t i = 0; i < task->arguments.size(); ++i)
            if (task->arguments[i].required)
                args += (args.empty() ? "" : ", ") + std::string(task->arguments[i].key) + ": " + sample(schemas[i], records);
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

// page_api is copied in as it stands, and the notes' reply and channel texts are pasted as types
// without being parsed. A type name they use must therefore come from TypeScript itself, page_api
// or the records, or the declarations refer to something unknown.
std::string typescript(const std::vector<Entry>& entries, const Records& records, const std::string& page_api) {
    std::string out =
        "// Written by tools/reference from the command table, docs/commands.notes and docs/page-api.d.ts.in:\n"
        "// edit those.\n\n";
    out += page_api;
    out += "\ndeclare namespace Tamrik {\n  // ---- records ----\n\n";
    for (const auto& name : records.order()) {
        // A record used on both sides counts as an argument record, because arguments are
        // collected first; its one interface then also allows arrays for the records inside it.
        const Side side = records.is_argument(name) ? Side::Argument : Side::Reply;
        out += fmt::format("  export interface {} {{\n", name);
        for (const auto& field : records.at(name).at("fields")) {
            // A defaulted member may be left out but not given as null; an optional one may be either.
            out += fmt::format("    {}{}: {};\n", field.at("name").get<std::string>(),
                               field.at("required").get<bool>() ? "" : "?", ts_type(field.at("type"), side));
        }
        out += "  }\n";
        // ts_type writes the record's name or its Array form wherever a record stands on the
        // argument side, so this alias must exist for each argument record. For reply records it
        // writes the plain name, and they need none.
        if (side == Side::Argument) out += fmt::format("  export type {}Array = {};\n", name, ts_tuple(records.at(name)));
        out += "\n";
    }
    out += "  // ---- commands: the arguments each takes and the data of its successful reply ----\n\n";
    out += "  export interface Commands {\n";
    for (const auto& [notes, task, schemas] : entries) {
        out += fmt::format("    /** {} */\n    {}: {{\n      args: {{", notes->sentence, notes->name);
        for (std::size_t i = 0; i < task->arguments.size(); ++i)
            out += fmt::format(" {}{}: {};", task->arguments[i].key, task->arguments[i].required ? "" : "?",
                               ts_type(schemas[i], Side::Argument));
        out += task->arguments.empty() ? "};\n" : " };\n";
        out += fmt::format("      data: {};\n", notes->reply);
        if (!notes->channel.empty()) out += fmt::format("      message: {};\n", notes->channel);
        out += "    };\n";
    }
    out += "  }\n";
    out += "}\n";
    return out;
}

// The notes' "values:" lines: an argument of the command, or a member of a record, that takes only these texts.
void apply_values(std::vector<Entry>& entries, Records& records, std::vector<std::string>& problems) {
    for (auto& entry : entries)
        for (const auto& [target, values] : entry.notes->values) {
            Json* type = nullptr;
            // A dot tells the two kinds of target apart. ExportRequest.export_type means the
            // member export_type of the record ExportRequest, changed for each command that uses
            // the record, while a bare key changes this command's own schema only.
            const auto dot = target.find('.');
            if (dot != std::string::npos) {
                type = records.member_type(target.substr(0, dot), target.substr(dot + 1));
            } else {
                for (std::size_t i = 0; i < entry.task->arguments.size(); ++i)
                    if (entry.task->arguments[i].key == target) type = &entry.schemas[i];
            }
            // The line reported is that of the command's heading, since Notes keeps no line number
            // for a values entry.
            if (!type || !restrict_to_values(*type, values))
                problems.push_back(fmt::format("notes line {}: {} has no text argument or record member {}",
                                               entry.notes->line, entry.notes->name, target));
        }
}

int usage() {
    std::fprintf(stderr, "usage: tamrik-reference [--check] NOTES PAGE_API DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --check counts only as the first argument and is then removed, so the three paths have the
    // same positions in both modes.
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
        entries.push_back({&notes, &it->second, {}});
    }
    std::vector<std::string> missing;
    for (const auto& [name, task] : table)
        if (!noted.count(std::string(name))) missing.emplace_back(name);
    std::sort(missing.begin(), missing.end());
    // Entries point at the elements, so the whole room is reserved first: a push_back that had to
    // grow the vector would leave the earlier pointers dangling.
    placeholders.reserve(missing.size());
    for (const auto& name : missing) {
        problems.push_back(fmt::format("{} is a command of the table without an entry in the notes", name));
        placeholders.push_back(Notes{.name = name, .group = "Not yet described", .sentence = "(no notes yet)", .reply = "unknown"});
        entries.push_back({&placeholders.back(), &table.at(name), {}});
    }

    Records records;
    for (auto& entry : entries)
        for (const auto& argument : entry.task->arguments) {
            entry.schemas.push_back(argument.schema());
            records.collect(entry.schemas.back(), problems);
        }
    // Must stand between the last argument and the first reply record, because is_argument counts
    // just the names collected up to here.
    records.end_of_arguments();
    // Runs once the argument records are known and before the reply records join them, so a
    // Record.member target has to name a record that some argument reaches.
    apply_values(entries, records, problems);
    // Replies are gathered apart because apply_values may have changed a record in records; a
    // reply record of the same name in its unchanged form would be reported as a clash if
    // collected directly. A name the arguments already gave keeps its argument entry.
    Records replies;
    for (const auto& schema : tamrik::reference::reply_records()) replies.collect(schema, problems);
    for (const auto& name : replies.order())
        if (!records.has(name)) records.collect(replies.at(name), problems);

    const std::string md = markdown(entries, records);
    const std::string ts = typescript(entries, records, page_api);
    const std::string dir = args[2];

    // When writing, problems are only warnings and the exit code is 0, so a build goes on with
    // incomplete notes. --check turns the same list into a failure with exit code 1.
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
