// The ZIP package of an .xlsx, .xlsb or .ods workbook, its parts found by name without regard to case, and
// a streaming XML reader (expat) for its parts. A part may declare no document type, so no entity of a
// file's own making is ever expanded.
#pragma once

#include <expat.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive/zip_reader.hpp"
#include "support/expected.hpp"
#include "support/io/unique_fd.hpp"
#include "support/text/keyed_hash.hpp"

namespace tamrik::spreadsheet_service {

class WorkbookPackage {
public:
    static Result<WorkbookPackage> open(const std::string& path);

    bool has(std::string_view name) const;
    // The whole part, refused when it inflates to more than `limit` bytes.
    Result<std::string> read(std::string_view name, std::size_t limit) const;
    // The part's bytes in pieces, as they inflate.
    Status stream(std::string_view name, const std::function<Status(std::string_view)>& piece) const;

private:
    Result<ZipEntryInfo> find(std::string_view name) const;

    UniqueFd fd_;
    std::unique_ptr<ZipReader> reader_;
    text::KeyedMap<std::size_t> index_;  // lower-case part name to entry
};

// A relationship's target as a part name: relative to `folder` ("xl/"), or from the root when it starts with "/".
std::string resolve_part(std::string_view folder, std::string_view target);

// The namespaces a part is read in, each with the prefix its names are handed on with ("" for none):
// "urn:oasis:names:tc:opendocument:xmlns:table:1.0" as "table" makes the row "table:table-row". Elements of
// other namespaces, or of none, are not handed on (their children of these namespaces are); attributes of
// other namespaces are left out, and those of a namespace handed on without a prefix too, so that only
// attributes without a namespace have names without a prefix. A part whose root element is not `root` is read
// as holding nothing.
struct XmlNamespace {
    std::string_view uri;
    std::string_view prefix;
};
struct XmlVocabulary {
    std::vector<XmlNamespace> namespaces;
    std::string_view root;
};

// The attribute of that name (as the vocabulary hands names on), or null.
const char* attribute(const char** attributes, std::string_view name);

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual const XmlVocabulary& vocabulary() const = 0;
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    // Character data as the parser meets it: one text may come in several pieces (cut at references, line
    // ends and where a feed of the part ends), and nothing of it is kept but what the handler keeps.
    virtual void text(std::string_view) {}
    // Set by a handler that meets something it cannot take; the parse stops with it.
    Status failure;
    // How deep the element being started or ended lies, elements of every namespace counted (the root at 1):
    // what tells a handler whose child an element is where a foreign one stands between.
    std::size_t depth = 0;
};

// Parses a part, refusing a text or tag longer than its limit, nesting past its limit, and names or
// attributes that would make the parser hold more than its limit.
Status parse_xml_part(const WorkbookPackage& package, std::string_view name, XmlHandler& handler);

// The longest relationship id and target a workbook's relationships may have: far beyond any a workbook
// writes. A sheet holds its own copy of both, and a workbook may name 65,536 sheets.
constexpr std::size_t kMaxReference = 256;

// The parts a workbook part's relationships name (in "_rels/" beside it, XML in .xlsx and .xlsb alike): each
// sheet's part in the order of `sheet_ids` ("" where an id names none), the shared strings and the styles;
// a target longer than kMaxReference names none.
struct WorkbookParts {
    std::vector<std::string> sheets;
    std::string shared_strings, styles;
};
Result<WorkbookParts> workbook_parts(const WorkbookPackage& package, std::string_view workbook_part,
                                     const std::vector<std::string>& sheet_ids);
// The workbook part that the package's root relationships name as the office document, or `fallback`.
Result<std::string> office_document_part(const WorkbookPackage& package, std::string_view fallback);

}  // namespace tamrik::spreadsheet_service
