/*
 * Turns the notes text into one Notes per command, reading line by line and carrying along the
 * current group and whether a comment is open. A "### " line starts a command and the lines after
 * it fill the last one started, so their order matters. A bad line is added to problems and
 * reading goes on. matches_text stands apart from the parsing and compares a finished text with a
 * pattern.
 */
#include "reference_notes.hpp"

#include <optional>
#include <sstream>

#include <fmt/format.h>

namespace tamrik::reference {
namespace {

// A '\r' is dropped at the end, where getline leaves it when the file has CRLF line ends.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// "ExportRequest.export_type 'csv' | 'excel'": the target, then the quoted values.
bool add_values(Notes& notes, const std::string& text) {
    const auto space = text.find(' ');
    if (space == std::string::npos) return false;
    std::vector<std::string> values;
    // What stands between the quoted values is not looked at. For T 'a' | 'b' the search stores a,
    // goes on after its closing quote and finds b; a quote left open fails the line and nothing is
    // stored.
    for (std::size_t at = text.find('\'', space); at != std::string::npos; at = text.find('\'', at)) {
        const auto end = text.find('\'', at + 1);
        if (end == std::string::npos) return false;
        values.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    if (values.empty()) return false;
    // A second line for the same target replaces the values of the first.
    notes.values[text.substr(0, space)] = std::move(values);
    return true;
}

}  // namespace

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
        // A comment must start its line, and the line that holds its end mark is dropped whole.
        if (in_comment || line.starts_with("<!--")) {
            in_comment = line.find("-->") == std::string::npos;
            continue;
        }
        if (line.empty()) continue;
        if (line.starts_with("### ")) {
            out.push_back(Notes{.name = trim(line.substr(4)), .group = group, .line = number});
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
        else if (auto v = value_of("values:")) {
            if (!add_values(notes, *v))
                problems.push_back(fmt::format("notes line {}: write values as TARGET 'a' | 'b'", number));
        } else notes.sentence += (notes.sentence.empty() ? "" : " ") + line;
    }
    return out;
}

bool matches_text(std::string_view pattern, std::string_view text) {
    const auto open = pattern.find('{');
    const auto close = open == std::string_view::npos ? open : pattern.find('}', open);
    if (close == std::string_view::npos) return pattern == text;
    const std::string_view head = pattern.substr(0, open);
    if (!text.starts_with(head)) return false;
    const std::string_view rest = pattern.substr(close + 1);
    // Tries each length for the placeholder, from nothing to the rest of the text, against the
    // remaining pattern: "no {x} file" fits "no such file" once {x} has taken "such".
    for (std::size_t at = head.size(); at <= text.size(); ++at)
        if (matches_text(rest, text.substr(at))) return true;
    return false;
}

}  // namespace tamrik::reference
