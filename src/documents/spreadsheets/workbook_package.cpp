#include "documents/spreadsheets/workbook_package.hpp"

#include <fmt/format.h>

#include "support/io/file_system.hpp"

namespace tamrik::spreadsheet_service {
namespace {

// Character data between two tags: a longer run is no workbook's doing.
constexpr std::size_t kMaxPieceOfText = std::size_t{64} << 20;
// What the parser is first handed at once. expat scans an unfinished token (a long start tag, a comment)
// again from its start each time it is handed more, so after a piece in which it met nothing the next one
// waits for twice as many bytes: a long token is scanned a few times over in all, not once per piece.
constexpr std::size_t kFirstFeed = std::size_t{1} << 16;
// The deepest nesting of elements a part may have. The parser keeps every open element, so depth costs
// memory that no cell is charged with; a real workbook's parts nest a few dozen deep at most.
constexpr std::size_t kMaxDepth = 1024;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct ParseState {
    XML_Parser parser;
    XmlHandler* handler;
    std::string text;         // character data gathered until the next tag
    std::uint64_t events = 0;  // tags and character data met so far
    std::size_t depth = 0;     // elements open
};

void flush_text(ParseState& state) {
    if (state.text.empty()) return;
    state.handler->text(state.text);
    state.text.clear();
}

void stop_if_failed(ParseState& state) {
    if (state.handler->failure) XML_StopParser(state.parser, XML_FALSE);
}

}  // namespace

Result<WorkbookPackage> WorkbookPackage::open(const std::string& path) {
    WorkbookPackage package;
    auto opened = fs::open_regular_for_reading(path);
    if (!opened) return opened.error();
    package.fd_ = std::move(*opened);
    auto reader = ZipReader::open(package.fd_.get());
    if (!reader) return Failure{fmt::format("not a ZIP package: {}", reader.error().text)};
    package.reader_ = std::make_unique<ZipReader>(std::move(*reader));
    for (std::size_t i = 0; i < package.reader_->size(); ++i) {
        auto entry = package.reader_->entry(i);
        if (!entry) return Failure{fmt::format("not a ZIP package: {}", entry.error().text)};
        package.index_.emplace(ascii_lower(entry->name), i);
    }
    return package;
}

bool WorkbookPackage::has(std::string_view name) const { return index_.count(ascii_lower(name)) != 0; }

Result<ZipEntryInfo> WorkbookPackage::find(std::string_view name) const {
    const auto found = index_.find(ascii_lower(name));
    if (found == index_.end()) return Failure{fmt::format("the package has no part {}", name)};
    return reader_->entry(found->second);
}

Status WorkbookPackage::stream(std::string_view name, const std::function<Status(std::string_view)>& piece) const {
    auto entry = find(name);
    if (!entry) return entry.error();
    ZipEntryStream input(fd_.get(), *entry);
    std::string buffer(1 << 16, '\0');
    for (;;) {
        auto n = input.read(buffer.data(), buffer.size());
        if (!n) return Failure{fmt::format("{}: {}", name, n.error().text)};
        if (*n == 0) return std::nullopt;
        if (auto failed = piece(std::string_view(buffer.data(), *n))) return failed;
    }
}

Result<std::string> WorkbookPackage::read(std::string_view name, std::size_t limit) const {
    std::string content;
    auto failed = stream(name, [&](std::string_view piece) -> Status {
        if (content.size() + piece.size() > limit)
            return Failure{fmt::format("{} is larger than {} bytes", name, limit)};
        content.append(piece);
        return std::nullopt;
    });
    if (failed) return *failed;
    return content;
}

std::string resolve_part(std::string_view folder, std::string_view target) {
    std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
    // Fold "." and ".." steps: targets such as "../worksheets/sheet1.xml" occur.
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        const std::string step = joined.substr(start, slash - start);
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& step : steps) out += (out.empty() ? "" : "/") + step;
    return out;
}

std::string_view local_name(const char* name) {
    std::string_view text(name);
    const std::size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

const char* attribute(const char** attributes, std::string_view local) {
    for (const char** a = attributes; *a; a += 2)
        if (local_name(a[0]) == local) return a[1];
    return nullptr;
}

Status parse_xml_part(const WorkbookPackage& package, std::string_view name, XmlHandler& handler) {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!parser) return Failure{"out of memory"};
    ParseState state{parser.get(), &handler, {}};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* element, const XML_Char** attributes) {
            auto& s = *static_cast<ParseState*>(data);
            ++s.events;
            if (++s.depth > kMaxDepth) {
                s.handler->failure = Failure{fmt::format("the workbook's XML nests more than {} elements deep", kMaxDepth)};
                XML_StopParser(s.parser, XML_FALSE);
                return;
            }
            flush_text(s);
            s.handler->start(local_name(element), attributes);
            stop_if_failed(s);
        },
        [](void* data, const XML_Char* element) {
            auto& s = *static_cast<ParseState*>(data);
            ++s.events;
            --s.depth;
            flush_text(s);
            s.handler->end(local_name(element));
            stop_if_failed(s);
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        auto& s = *static_cast<ParseState*>(data);
        ++s.events;
        s.text.append(text, static_cast<std::size_t>(length));
        if (s.text.size() > kMaxPieceOfText) {
            s.handler->failure = Failure{"a text in the workbook is longer than its limit"};
            XML_StopParser(s.parser, XML_FALSE);
        }
    });
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto& s = *static_cast<ParseState*>(data);
        s.handler->failure = Failure{"a workbook part declares a document type, which workbooks never do"};
        XML_StopParser(s.parser, XML_FALSE);
    });
    const auto xml_error = [&]() -> Status {
        if (handler.failure) return handler.failure;
        return Failure{fmt::format("{}: XML error at line {}: {}", name, XML_GetCurrentLineNumber(parser.get()),
                                   XML_ErrorString(XML_GetErrorCode(parser.get())))};
    };
    std::string pending;
    std::size_t feed = kFirstFeed;
    const auto parse = [&]() -> Status {
        const std::uint64_t before = state.events;
        if (XML_Parse(parser.get(), pending.data(), static_cast<int>(pending.size()), XML_FALSE) != XML_STATUS_OK)
            return xml_error();
        pending.clear();
        feed = state.events == before ? feed * 2 : kFirstFeed;
        return std::nullopt;
    };
    auto failed = package.stream(name, [&](std::string_view piece) -> Status {
        pending.append(piece);
        if (pending.size() < feed) return std::nullopt;
        // A token this long is no workbook's doing either; the parser holds all of it besides.
        if (pending.size() > kMaxPieceOfText) return Failure{"a tag in the workbook is longer than its limit"};
        return parse();
    });
    if (failed) return failed;
    if (!pending.empty())
        if (auto last = parse()) return last;
    if (XML_Parse(parser.get(), nullptr, 0, XML_TRUE) != XML_STATUS_OK) return xml_error();
    return handler.failure;
}

namespace {

struct RelationshipsReader : XmlHandler {
    struct Relationship {
        std::string id, target, type;
    };
    std::vector<Relationship> found;
    void start(std::string_view name, const char** attributes) override {
        if (name != "Relationship") return;
        const char* id = attribute(attributes, "Id");
        const char* target = attribute(attributes, "Target");
        const char* type = attribute(attributes, "Type");
        if (id && target) found.push_back({id, target, type ? type : ""});
    }
    void end(std::string_view) override {}
};

std::string folder_of(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

}  // namespace

Result<WorkbookParts> workbook_parts(const WorkbookPackage& package, std::string_view workbook_part,
                                     const std::vector<std::string>& sheet_ids) {
    const std::string folder = folder_of(workbook_part);
    const std::string rels = folder + "_rels/" + std::string(workbook_part.substr(folder.size())) + ".rels";
    RelationshipsReader reader;
    if (package.has(rels))
        if (auto failed = parse_xml_part(package, rels, reader)) return *failed;
    WorkbookParts out;
    std::unordered_map<std::string, std::string> by_id;
    for (const auto& r : reader.found) {
        std::string part = resolve_part(folder, r.target);
        if (r.type.ends_with("/sharedStrings")) out.shared_strings = part;
        if (r.type.ends_with("/styles")) out.styles = part;
        by_id[r.id] = std::move(part);
    }
    for (const std::string& id : sheet_ids) {
        const auto found = by_id.find(id);
        out.sheets.push_back(found != by_id.end() ? found->second : std::string());
    }
    return out;
}

Result<std::string> office_document_part(const WorkbookPackage& package, std::string_view fallback) {
    std::string part(fallback);
    if (!package.has("_rels/.rels")) return part;
    RelationshipsReader root;
    if (auto failed = parse_xml_part(package, "_rels/.rels", root)) return *failed;
    for (const auto& r : root.found)
        if (r.type.ends_with("/officeDocument")) part = resolve_part("", r.target);
    return part;
}

}  // namespace tamrik::spreadsheet_service
