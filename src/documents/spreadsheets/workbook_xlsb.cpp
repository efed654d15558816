// .xlsb: the same package as .xlsx with binary (BIFF12) parts: the workbook's sheet list and date system, the
// shared strings, the number formats of the cell styles and each sheet's cell records, streamed record by
// record. The relationships stay XML.
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "documents/spreadsheets/workbook.hpp"
#include "documents/spreadsheets/workbook_biff.hpp"
#include "documents/spreadsheets/workbook_package.hpp"

namespace tamrik::spreadsheet_service {
namespace {

// This bounds how much for_each_record gathers for one record. A length field of four 7-bit groups
// can claim up to 268,435,455 bytes, while a record above 16,777,216 is refused before its body is
// awaited.
constexpr std::uint32_t kMaxRecordBytes = 16u << 20;
constexpr std::string_view kWorkbookPart = "xl/workbook.bin";

// These are the type numbers as for_each_record assembles them, not the raw bytes: kBeginCellXfs,
// 0x269, is stored as 0xE9 0x04. read_xlsb_sheet tests the run from kCellRk to kFormulaError as a
// range, so a value added inside it also needs a case there.
enum Record : std::uint32_t {
    kRowHeader = 0x00,
    kCellRk = 0x02,
    kCellError = 0x03,
    kCellBool = 0x04,
    kCellReal = 0x05,
    kCellText = 0x06,
    kCellShared = 0x07,
    kFormulaText = 0x08,
    kFormulaNumber = 0x09,
    kFormulaBool = 0x0A,
    kFormulaError = 0x0B,
    kSharedItem = 0x13,
    kFormat = 0x2C,
    kXf = 0x2F,
    kCellRichText = 0x3E,
    kWorkbookProperties = 0x99,
    kBundleSheet = 0x9C,
    kBeginCellXfs = 0x269,
    kEndCellXfs = 0x26A,
};

// A length-counted UTF-16 text at `at`; moves `at` past it. A count of 0xFFFFFFFF is the null text.
std::optional<std::string> wide_string(ByteSpan body, std::size_t& at) {
    if (!body.has(at, 4)) return std::nullopt;
    const std::uint32_t count = body.u32(at);
    at += 4;
    // This has to come before the length check, which would otherwise take the null marker for a
    // huge count and report a cut-short text. The caller gets an empty string, while nullopt is
    // kept for a body that ends too early.
    if (count == 0xFFFFFFFF) return std::string();
    // The count is in 16-bit units, and it is widened before doubling because 0x80000001 * 2 would
    // wrap to 2 in 32 bits and pass the check.
    if (!body.has(at, std::size_t{count} * 2)) return std::nullopt;
    std::string out;
    append_utf16le(out, body.sub(at, std::size_t{count} * 2));
    at += std::size_t{count} * 2;
    return out;
}

// Splits the part's bytes into records as they inflate; `on_record` sees each whole record.
Status for_each_record(const WorkbookPackage& package, std::string_view part,
                       const std::function<Status(std::uint32_t, ByteSpan)>& on_record) {
    std::string pending;
    // Bytes of `pending` before `used` belong to records already delivered. It moves only after
    // on_record succeeds, so a record split between pieces is parsed again from its type byte when
    // more bytes arrive.
    std::size_t used = 0;
    auto parse = [&]() -> Status {
        ByteSpan span(pending);
        for (;;) {
            std::size_t at = used;
            std::uint32_t type = 0, length = 0;
            int k = 0;
            for (; k < 2; ++k) {
                // Running out of bytes is not a failure here: parse returns and waits for the next
                // piece. Whether the part really ended mid-record is decided after the stream.
                if (!span.has(at, 1)) return std::nullopt;
                const std::uint8_t b = span.u8(at++);
                // Each byte gives seven bits, lowest group first, and its top bit says that
                // another follows: 0x9C 0x01 gives 0x1C + 0x80 = 0x9C, kBundleSheet. `k` reaches 2
                // only when both bytes have that bit set.
                type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
                if (!(b & 0x80)) break;
            }
            if (k == 2) return Failure{fmt::format("{}: a record type is longer than two bytes", part)};
            for (k = 0; k < 4; ++k) {
                if (!span.has(at, 1)) return std::nullopt;
                const std::uint8_t b = span.u8(at++);
                length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
                if (!(b & 0x80)) break;
            }
            if (k == 4) return Failure{fmt::format("{}: a record length is longer than four bytes", part)};
            if (length > kMaxRecordBytes) return Failure{fmt::format("{}: a record of {} bytes is beyond the reader's limit", part, length)};
            if (!span.has(at, length)) return std::nullopt;
            // The body points into `pending`, which the next piece erases from and appends to, so
            // on_record must copy whatever it keeps.
            if (auto failed = on_record(type, ByteSpan(span.sub(at, length)))) return failed;
            used = at + length;
        }
    };
    auto failed = package.stream(part, [&](std::string_view piece) -> Status {
        pending.erase(0, used);
        used = 0;
        pending.append(piece);
        return parse();
    });
    if (failed) return failed;
    if (used != pending.size()) return Failure{fmt::format("{}: the last record runs past the end of the part", part)};
    return std::nullopt;
}

// open_xlsb fills the package, parts and date system once; the sheet reads then share them, along
// with the number kinds that the first successful load_styles leaves behind.
struct XlsbBook {
    WorkbookPackage package;
    WorkbookParts parts;
    bool date1904 = false;
    // Unset means the styles have not been read yet; an empty list means they were read and gave
    // no cell formats. The index is a cell's style number.
    std::optional<std::vector<NumberKind>> kinds;
};

// The table's strings that the sheet shows (`shared` knows which); each record of another one is passed over.
Status load_shared_strings(const XlsbBook& book, SharedStrings& shared) {
    if (book.parts.shared_strings.empty() || !book.package.has(book.parts.shared_strings)) return std::nullopt;
    return for_each_record(book.package, book.parts.shared_strings, [&](std::uint32_t type, ByteSpan body) -> Status {
        if (type != kSharedItem) return std::nullopt;
        // Every item record makes one next_wanted call and one add, even for an unwanted string,
        // which goes in empty. Cells refer to strings by position, so skipping the add would shift
        // all later ones.
        if (!shared.next_wanted()) return shared.add(std::string());
        std::size_t at = 1;  // after the rich-text flags
        auto text = wide_string(body, at);
        if (!text) return Failure{"a shared string record is cut short"};
        return shared.add(std::move(*text));
    });
}

Status load_styles(XlsbBook& book) {
    // The result is stored only at the end, so later sheets reuse it, whereas a failed reading
    // leaves it unset and the next call starts over.
    if (!book.kinds) {
        std::unordered_map<std::uint32_t, NumberKind> formats;
        std::vector<std::uint16_t> xf_formats;
        bool in_cell_xfs = false;
        if (!book.parts.styles.empty() && book.package.has(book.parts.styles)) {
            auto failed = for_each_record(book.package, book.parts.styles, [&](std::uint32_t type, ByteSpan body) -> Status {
                if (type == kFormat) {
                    std::size_t at = 2;
                    auto code = wide_string(body, at);
                    if (!code) return Failure{"a number format record is cut short"};
                    // Reading the id at offset 0 needs no size check of its own, since wide_string
                    // has already proved that the body reaches beyond offset 2. A repeated id
                    // takes the last format given.
                    formats[body.u16(0)] = number_format_kind(*code);
                } else if (type == kBeginCellXfs) {
                    in_cell_xfs = true;
                } else if (type == kEndCellXfs) {
                    in_cell_xfs = false;
                } else if (type == kXf && in_cell_xfs) {
                    if (body.size() < 4) return Failure{"a cell style record is cut short"};
                    xf_formats.push_back(body.u16(2));
                }
                return std::nullopt;
            });
            if (failed) return failed;
        }
        std::vector<NumberKind> kinds;
        // Formats are resolved once the whole part is read, so their order relative to the styles
        // does not matter. A format defined in the workbook wins over the built-in one with the
        // same id.
        for (std::uint16_t id : xf_formats) {
            const auto found = formats.find(id);
            kinds.push_back(found != formats.end() ? found->second : builtin_format_kind(id));
        }
        book.kinds = std::move(kinds);
    }
    return std::nullopt;
}

// A shared-string cell's index, as both readings of a sheet take it; none when the record is cut short.
std::optional<std::uint32_t> shared_cell_index(ByteSpan body) {
    if (!body.has(8, 4)) return std::nullopt;
    return body.u32(8);
}

Result<SheetRange> read_xlsb_sheet(XlsbBook& book, std::size_t index, AnswerBudget& budget) {
    if (auto failed = load_styles(book)) return *failed;
    const std::string& part = book.parts.sheets.at(index);
    if (part.empty() || !book.package.has(part)) return SheetRange{};
    // The sheet is read twice: for the shared strings it shows, which alone are read from the table, then
    // for its cells.
    SharedStrings::Wanted wanted;
    auto gathered = for_each_record(book.package, part, [&](std::uint32_t type, ByteSpan body) -> Status {
        // A record too short for an index is passed over in this first reading; the second reading
        // meets it again and reports the failure.
        const auto shown = type == kCellShared ? shared_cell_index(body) : std::nullopt;
        return shown ? wanted.add(*shown) : std::nullopt;
    });
    if (gathered) return *gathered;
    SharedStrings shared(wanted.take(), budget);
    if (auto failed = load_shared_strings(book, shared)) return *failed;
    SheetCells cells(budget);
    // Cell records carry a column but no row, so each cell takes the zero-based row of the last
    // row header.
    std::uint64_t row = 0;
    const auto& kinds = *book.kinds;
    auto failed = for_each_record(book.package, part, [&](std::uint32_t type, ByteSpan body) -> Status {
        if (type == kRowHeader) {
            if (body.size() < 4) return Failure{"a row record is cut short"};
            row = body.u32(0);
            return std::nullopt;
        }
        // Records that hold no cell value are skipped before the size check, as they need not have
        // the eight-byte start of column and style that the cells below share.
        if (type < kCellRk || (type > kFormulaError && type != kCellRichText)) return std::nullopt;
        if (body.size() < 8) return Failure{fmt::format("cell record 0x{:02X} is cut short", type)};
        const std::uint32_t column = body.u32(0);
        // The style number takes the low 24 bits and the top byte holds other flags: 0x01000005 is
        // style 5. A number past the end of the list is treated as a plain number format.
        const std::uint32_t style = body.u32(4) & 0xFFFFFF;
        const NumberKind kind = style < kinds.size() ? kinds[style] : NumberKind::Number;
        const auto need = [&](std::size_t bytes) { return body.has(8, bytes); };
        Cell cell;
        switch (type) {
            case kCellRk:
                if (!need(4)) return Failure{"an RK cell record is cut short"};
                cell = number_cell(rk_value(body.u32(8)), kind, book.date1904);
                break;
            case kCellReal:
            // A formula record keeps its last computed result at offset 8, where a constant cell
            // keeps its value, so the two share a case and the formula behind it is not read.
            case kFormulaNumber:
                if (!need(8)) return Failure{"a number cell record is cut short"};
                cell = number_cell(body.f64(8), kind, book.date1904);
                break;
            case kCellError:
            case kFormulaError:
                if (!need(1)) return Failure{"an error cell record is cut short"};
                cell = biff_error_cell(body.u8(8));
                break;
            case kCellBool:
            case kFormulaBool:
                if (!need(1)) return Failure{"a boolean cell record is cut short"};
                cell = body.u8(8) != 0;
                break;
            case kCellShared: {
                const auto i = shared_cell_index(body);
                if (!i) return Failure{"a shared-string cell record is cut short"};
                const SharedText* text = shared.find(*i);
                if (!text) return Failure{fmt::format("a cell refers to shared string {}, which the workbook lacks", *i)};
                cell = *text;
                break;
            }
            case kCellText:
            case kFormulaText:
            case kCellRichText: {
                // A rich text has one byte of flags before its length, so its string starts at 9
                // instead of 8.
                std::size_t at = type == kCellRichText ? 9 : 8;
                auto text = wide_string(body, at);
                if (!text) return Failure{"a text cell record is cut short"};
                cell = std::move(*text);
                break;
            }
            default: return std::nullopt;
        }
        return cells.add(row, column, std::move(cell));
    });
    if (failed) return *failed;
    return cells.take_range();
}

}  // namespace

Result<Workbook> open_xlsb(const std::string& path, AnswerBudget& budget) {
    auto package = WorkbookPackage::open(path);
    if (!package) return package.error();
    // The lambda in read_sheet shares ownership, which keeps the package open after this function
    // returns and lets successive sheet reads use the same cached styles.
    auto book = std::make_shared<XlsbBook>(XlsbBook{std::move(*package), {}, false, {}});
    if (!book->package.has(kWorkbookPart)) return Failure{"not an .xlsb workbook: the package has no xl/workbook.bin"};

    struct Sheet {
        std::string name, relationship;
    };
    std::vector<Sheet> sheets;
    auto failed = for_each_record(book->package, kWorkbookPart, [&](std::uint32_t type, ByteSpan body) -> Status {
        if (type == kWorkbookProperties) {
            // Bit 0 selects the 1904 date system. A record too short to hold it leaves the
            // default, 1900.
            if (body.size() >= 4) book->date1904 = body.u32(0) & 1;
        } else if (type == kBundleSheet) {
            // The relationship id follows eight bytes of sheet state and id, and the name follows
            // it. The order of the two calls matters because the first moves `at` to where the
            // second starts.
            std::size_t at = 8;
            auto relationship = wide_string(body, at);
            auto name = relationship ? wide_string(body, at) : std::nullopt;
            if (!name) return Failure{"a sheet record of the workbook is cut short"};
            if (auto refused = room_for_sheet(sheets.size())) return refused;
            sheets.push_back({std::move(*name), std::move(*relationship)});
        }
        return std::nullopt;
    });
    if (failed) return *failed;

    Workbook out;
    std::vector<std::string> ids;
    // Names and relationship ids are split in the same order, since the index given to read_sheet
    // picks both the listed name and the entry in parts.sheets.
    for (auto& sheet : sheets) {
        if (auto refused = add_sheet_name(out.sheets, std::move(sheet.name), budget)) return *refused;
        ids.push_back(std::move(sheet.relationship));
    }
    auto parts = workbook_parts(book->package, kWorkbookPart, ids);
    if (!parts) return parts.error();
    book->parts = std::move(*parts);
    // The inner `budget` hides the outer one on purpose of scope: a sheet read is charged to the
    // budget its caller passes, not to the one used for opening.
    out.read_sheet = [book](std::size_t index, AnswerBudget& budget) { return read_xlsb_sheet(*book, index, budget); };
    return out;
}

}  // namespace tamrik::spreadsheet_service
