#include "documents/spreadsheets/workbook_package.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "documents/spreadsheets/workbook.hpp"
#include "support/io/file_system.hpp"

namespace tamrik::spreadsheet_service {
namespace {

// Character data between two tags: a longer run is no workbook's doing. It is handed to the handler in
// pieces as the parser meets it, and kept only by a handler that reads it; the limit ends such a part early.
constexpr std::size_t kMaxPieceOfText = std::size_t{64} << 20;
// The largest buffer the parser may keep the part's bytes in: what bounds one unfinished token (a long
// start tag, a comment), which the parser holds whole. The parser doubles its buffer until a feed fits, so
// a token of more than half of this may already be refused; either is no workbook's doing.
constexpr std::size_t kMaxToken = std::size_t{64} << 20;
// Everything the parser may hold at once: the buffer of a token near that limit and the token's attribute
// values copied out (the two come to twice the limit), with room for the smaller buffer it grew from and
// for the part's names and open elements.
constexpr std::size_t kMaxParserBytes = 3 * kMaxToken;
// What the parser is first handed at once. expat scans an unfinished token again from its start each time it
// is handed more, so it is then handed about as many bytes as it holds unparsed: a long token is scanned a
// few times over in all, not once per piece.
constexpr std::size_t kFirstFeed = std::size_t{1} << 16;
// How much less than that: expat doubles its buffer until the feed fits beside the unparsed bytes and the
// kilobyte of context it keeps before them, so a feed of exactly their size would double it once more.
constexpr std::size_t kFeedSlack = std::size_t{4} << 10;
// The deepest nesting of elements a part may have. The parser keeps every open element, so depth costs
// memory that no cell is charged with; a real workbook's parts nest a few dozen deep at most.
constexpr std::size_t kMaxDepth = 1024;
// The parser keeps every distinct element and attribute name until the end of the part (and an open
// element's name while it is open), within what it may hold at all: a real workbook's names are a few dozen
// bytes long. How many there are is not limited beyond that, since a writer may give each row a namespace
// prefix of its own.
constexpr std::size_t kMaxNameLength = 256;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What expat allocates for one part, counted where it allocates and refused past the limits. It builds all
// of a tag's attributes before a handler sees the tag, so only its allocations can bound them.
struct ParserMemory {
    std::size_t held = 0;
    std::uint64_t allocations = 0;  // blocks made or grown so far
    bool for_buffer = false;  // set while expat makes room for the part's bytes
    bool token_too_long = false, exceeded = false;
};

// expat's allocation functions take no data of ours: the part being parsed on this thread is found here.
thread_local ParserMemory* t_parser_memory = nullptr;

class ParsingOnThisThread {
public:
    explicit ParsingOnThisThread(ParserMemory& memory) : before_(t_parser_memory) { t_parser_memory = &memory; }
    ~ParsingOnThisThread() { t_parser_memory = before_; }
    ParsingOnThisThread(const ParsingOnThisThread&) = delete;
    ParsingOnThisThread& operator=(const ParsingOnThisThread&) = delete;

private:
    ParserMemory* before_;
};

// Each block carries its size and its part's count, so a block is given back to the count it came from.
struct alignas(std::max_align_t) BlockHead {
    ParserMemory* memory;
    std::size_t size;
};

bool admits(ParserMemory& memory, std::size_t size, std::size_t more) {
    if (memory.for_buffer && size > kMaxToken) {
        memory.token_too_long = true;
        return false;
    }
    if (more > kMaxParserBytes - memory.held) {
        memory.exceeded = true;
        return false;
    }
    return true;
}

void* counted_malloc(std::size_t size) {
    ParserMemory* memory = t_parser_memory;
    if (!memory || !admits(*memory, size, size)) return nullptr;
    auto* block = static_cast<BlockHead*>(std::malloc(sizeof(BlockHead) + size));
    if (!block) return nullptr;
    *block = BlockHead{memory, size};
    memory->held += size;
    ++memory->allocations;
    return block + 1;
}

void* counted_realloc(void* data, std::size_t size) {
    if (!data) return counted_malloc(size);
    BlockHead* block = static_cast<BlockHead*>(data) - 1;
    ParserMemory& memory = *block->memory;
    const std::size_t before = block->size;
    if (size > before && !admits(memory, size, size - before)) return nullptr;
    auto* moved = static_cast<BlockHead*>(std::realloc(block, sizeof(BlockHead) + size));
    if (!moved) return nullptr;
    moved->size = size;
    memory.held = memory.held - before + size;
    ++memory.allocations;
    return moved + 1;
}

void counted_free(void* data) {
    if (!data) return;
    BlockHead* block = static_cast<BlockHead*>(data) - 1;
    block->memory->held -= block->size;
    std::free(block);
}

constexpr XML_Memory_Handling_Suite kCountedMemory{counted_malloc, counted_realloc, counted_free};

// Between a namespace and the local name in the names the parser hands on: a character no XML 1.0 document
// can hold, so no namespace name contains it.
constexpr XML_Char kNamespaceSeparator = '\x01';

// `expanded` (a namespace, the separator and a local name, or a local name alone) as the vocabulary hands it
// on, into `out`; false when the vocabulary does not read it.
bool hand_on_name(const XmlVocabulary& vocabulary, std::string_view expanded, bool is_attribute, std::string& out) {
    const std::size_t separator = expanded.find(kNamespaceSeparator);
    if (separator == std::string_view::npos) {
        if (!is_attribute) return false;
        out.append(expanded);
        return true;
    }
    const std::string_view uri = expanded.substr(0, separator), local = expanded.substr(separator + 1);
    for (const XmlNamespace& space : vocabulary.namespaces) {
        if (space.uri != uri) continue;
        if (space.prefix.empty()) {
            if (is_attribute) return false;
        } else {
            out.append(space.prefix);
            out += ':';
        }
        out.append(local);
        return true;
    }
    return false;
}

struct ParseState {
    XML_Parser parser;
    XmlHandler* handler;
    const ParserMemory* memory;
    bool ignored = false;                 // the root is not the vocabulary's: the part holds nothing
    std::string element;                  // the element's name being handed on
    std::string attribute_names;          // those of its attributes, each closed by a NUL
    std::vector<std::size_t> attribute_at;  // where each starts there
    std::vector<const char*> attributes;  // name and value pairs, closed by a null
    std::size_t text_run = 0;  // bytes of character data since the last tag, handed on, not kept
    std::uint64_t parsed = 0;  // bytes of the part up to the end of the last tag or text met
    std::size_t depth = 0;     // elements open
    std::uint64_t names_checked = 0;  // the parser's allocations when a tag's names were last checked
};

// Marks the part as parsed up to the end of the token being reported.
void note_progress(ParseState& state) {
    const XML_Index end = XML_GetCurrentByteIndex(state.parser) + XML_GetCurrentByteCount(state.parser);
    if (end > 0) state.parsed = std::max(state.parsed, static_cast<std::uint64_t>(end));
}

Status check_name(std::string_view name) {
    if (name.size() <= kMaxNameLength) return std::nullopt;
    return Failure{fmt::format("the workbook's XML has a name longer than {} bytes", kMaxNameLength)};
}

// The names of a tag. The parser allocates for every name it has not met before, before it hands on the
// tag, so a tag for which it allocated nothing brings no new name and is not looked up.
Status check_names(ParseState& state, const XML_Char* element, const XML_Char** attributes) {
    if (state.memory->allocations == state.names_checked) return std::nullopt;
    state.names_checked = state.memory->allocations;
    if (auto refused = check_name(element)) return refused;
    for (const XML_Char** a = attributes; *a; a += 2)
        if (auto refused = check_name(*a)) return refused;
    return std::nullopt;
}

void stop_if_failed(ParseState& state) {
    if (state.handler->failure) XML_StopParser(state.parser, XML_FALSE);
}

// The tag's element and attributes as the vocabulary hands them on, into the state; false for an element
// it does not read.
bool hand_on_tag(ParseState& state, const XML_Char* element, const XML_Char** attributes) {
    const XmlVocabulary& vocabulary = state.handler->vocabulary();
    state.element.clear();
    if (!hand_on_name(vocabulary, element, false, state.element)) return false;
    state.attribute_names.clear();
    state.attribute_at.clear();
    state.attributes.clear();
    for (const XML_Char** a = attributes; *a; a += 2) {
        const std::size_t at = state.attribute_names.size();
        if (!hand_on_name(vocabulary, a[0], true, state.attribute_names)) continue;
        state.attribute_names += '\0';
        state.attribute_at.push_back(at);
        state.attributes.push_back(nullptr);  // the name, once its text is complete
        state.attributes.push_back(a[1]);
    }
    for (std::size_t i = 0; i < state.attribute_at.size(); ++i)
        state.attributes[2 * i] = state.attribute_names.data() + state.attribute_at[i];
    state.attributes.push_back(nullptr);
    return true;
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
        // Readers that kept the first or the last of two parts of one name would show different workbooks.
        if (!package.index_.emplace(ascii_lower(entry->name), i).second)
            return Failure{fmt::format("the package holds two parts named {}", excerpt(entry->name))};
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

const char* attribute(const char** attributes, std::string_view name) {
    for (const char** a = attributes; *a; a += 2)
        if (a[0] == name) return a[1];
    return nullptr;
}

Status parse_xml_part(const WorkbookPackage& package, std::string_view name, XmlHandler& handler) {
    ParserMemory memory;
    const ParsingOnThisThread counted(memory);
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate_MM("UTF-8", &kCountedMemory, &kNamespaceSeparator), XML_ParserFree);
    if (!parser) return Failure{"out of memory"};
    ParseState state{parser.get(), &handler, &memory};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* element, const XML_Char** attributes) {
            auto& s = *static_cast<ParseState*>(data);
            note_progress(s);
            s.text_run = 0;
            if (++s.depth > kMaxDepth) {
                s.handler->failure = Failure{fmt::format("the workbook's XML nests more than {} elements deep", kMaxDepth)};
            } else if (auto refused = check_names(s, element, attributes)) {
                s.handler->failure = refused;
            } else if (!s.ignored) {
                // A root that is not the vocabulary's leaves the part empty; an element of another namespace
                // is passed over, not its children.
                const bool read = hand_on_tag(s, element, attributes);
                if (s.depth == 1 && (!read || s.element != s.handler->vocabulary().root))
                    s.ignored = true;
                else if (read) {
                    s.handler->depth = s.depth;
                    s.handler->start(s.element, s.attributes.data());
                }
            }
            stop_if_failed(s);
        },
        [](void* data, const XML_Char* element) {
            auto& s = *static_cast<ParseState*>(data);
            note_progress(s);
            s.text_run = 0;
            s.handler->depth = s.depth--;
            // The parser ends an empty element right after starting it, even once a handler stopped it:
            // the refusal stands, and no handler goes on.
            if (s.handler->failure || s.ignored) return;
            s.element.clear();
            if (hand_on_name(s.handler->vocabulary(), element, false, s.element)) s.handler->end(s.element);
            stop_if_failed(s);
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        auto& s = *static_cast<ParseState*>(data);
        note_progress(s);
        s.text_run += static_cast<std::size_t>(length);
        if (s.handler->failure || s.ignored) return;
        if (s.text_run > kMaxPieceOfText)
            s.handler->failure = Failure{"a text in the workbook is longer than its limit"};
        else
            s.handler->text(std::string_view(text, static_cast<std::size_t>(length)));
        stop_if_failed(s);
    });
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto& s = *static_cast<ParseState*>(data);
        s.handler->failure = Failure{"a workbook part declares a document type, which workbooks never do"};
        XML_StopParser(s.parser, XML_FALSE);
    });
    const auto xml_error = [&]() -> Status {
        if (handler.failure) return handler.failure;
        if (memory.token_too_long) return Failure{"a tag in the workbook is longer than its limit"};
        if (memory.exceeded)
            return Failure{fmt::format("the workbook's XML needs more than {} MiB to read", kMaxParserBytes >> 20)};
        return Failure{fmt::format("{}: XML error at line {}: {}", name, XML_GetCurrentLineNumber(parser.get()),
                                   XML_ErrorString(XML_GetErrorCode(parser.get())))};
    };
    // The part's bytes go straight into the parser's own buffer, where it keeps an unfinished token: the
    // token is held once, not in a buffer of ours besides. A feed is parsed once it is full.
    std::uint64_t fed = 0;  // bytes of the part handed to the parser
    char* space = nullptr;  // the parser's room for the feed being filled
    std::size_t room = 0, filled = 0;
    const auto parse = [&](bool last) -> Status {
        if (XML_ParseBuffer(parser.get(), static_cast<int>(filled), last) != XML_STATUS_OK) return xml_error();
        fed += filled;
        space = nullptr;
        filled = 0;
        return std::nullopt;
    };
    auto failed = package.stream(name, [&](std::string_view piece) -> Status {
        while (!piece.empty()) {
            if (!space) {
                // About as long as what follows the last tag or text met (an unfinished token, mostly), which
                // the parser holds beside the feed: never more than half the largest buffer.
                const std::size_t unparsed = static_cast<std::size_t>(fed - state.parsed);
                room = std::clamp(unparsed - std::min(unparsed, kFeedSlack), kFirstFeed, kMaxToken / 2 - kFeedSlack);
                memory.for_buffer = true;
                space = static_cast<char*>(XML_GetBuffer(parser.get(), static_cast<int>(room)));
                memory.for_buffer = false;
                if (!space) return xml_error();
            }
            const std::size_t n = std::min(piece.size(), room - filled);
            std::memcpy(space + filled, piece.data(), n);
            filled += n;
            piece.remove_prefix(n);
            if (filled == room)
                if (auto failed = parse(false)) return failed;
        }
        return std::nullopt;
    });
    if (failed) return failed;
    if (space) {
        if (auto last = parse(true)) return last;
    } else if (XML_Parse(parser.get(), nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
        return xml_error();
    }
    return handler.failure;
}

namespace {

// Hands each relationship of a part on as the parser meets it: only what the caller keeps of them is held.
struct RelationshipsReader : XmlHandler {
    using Found = std::function<void(std::string_view id, std::string_view target, std::string_view type)>;
    explicit RelationshipsReader(Found found) : found(std::move(found)) {}
    Found found;
    const XmlVocabulary& vocabulary() const override {
        static const XmlVocabulary relationships{{{"http://schemas.openxmlformats.org/package/2006/relationships", ""}},
                                                 "Relationships"};
        return relationships;
    }
    void start(std::string_view name, const char** attributes) override {
        if (name != "Relationship") return;
        const char* id = attribute(attributes, "Id");
        const char* target = attribute(attributes, "Target");
        const char* type = attribute(attributes, "Type");
        if (id && target) found(id, target, type ? type : "");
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
    WorkbookParts out;
    // Only the relationships of the sheets, the shared strings and the styles are kept, each id once.
    const text::KeyedSet wanted(sheet_ids.begin(), sheet_ids.end());
    text::KeyedMap<std::string> by_id;
    RelationshipsReader reader([&](std::string_view id, std::string_view target, std::string_view type) {
        if (target.size() > kMaxReference) return;  // names no part a workbook has
        if (type.ends_with("/sharedStrings")) out.shared_strings = resolve_part(folder, target);
        if (type.ends_with("/styles")) out.styles = resolve_part(folder, target);
        if (wanted.count(id)) by_id[std::string(id)] = resolve_part(folder, target);
    });
    if (package.has(rels))
        if (auto failed = parse_xml_part(package, rels, reader)) return *failed;
    for (const std::string& id : sheet_ids) {
        const auto found = by_id.find(id);
        out.sheets.push_back(found != by_id.end() ? found->second : std::string());
    }
    return out;
}

Result<std::string> office_document_part(const WorkbookPackage& package, std::string_view fallback) {
    std::string part(fallback);
    if (!package.has("_rels/.rels")) return part;
    RelationshipsReader root([&](std::string_view, std::string_view target, std::string_view type) {
        if (type.ends_with("/officeDocument") && target.size() <= kMaxReference) part = resolve_part("", target);
    });
    if (auto failed = parse_xml_part(package, "_rels/.rels", root)) return *failed;
    return part;
}

}  // namespace tamrik::spreadsheet_service
