// .xls of Excel 97 and later (BIFF8) and of Excel 5.0/95 (BIFF5/BIFF7): the workbook stream taken out of its
// OLE2 compound file by libgsf, as far as its bytes really go, then its records read here: the globals
// (BOUNDSHEET, SST with its CONTINUE records, FORMAT, XF, DATEMODE, CODEPAGE) and each sheet's cell records
// (LABELSST, LABEL, NUMBER, RK, MULRK, BOOLERR, FORMULA with its STRING), of whose shared strings a sheet
// makes only those it shows. BIFF5 texts are 8-bit, in the workbook's code page; BIFF8 texts are Latin-1 or
// UTF-16. Every record is checked against the bytes it has before it is read.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "documents/spreadsheets/workbook.hpp"
#include "documents/spreadsheets/workbook_biff.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/memory/shared_library.hpp"
#include "support/text/ascii.hpp"
#include "support/text/text_encoding.hpp"

namespace tamrik::spreadsheet_service {
namespace {

// The workbook stream is held whole while its sheets are read. Of its shared strings only those a sheet
// shows are made, charged to the answer's budget; the others are stepped over in the stream.
constexpr std::uint64_t kMaxStreamBytes = std::uint64_t{1} << 30;
constexpr std::string_view kVersionsRead =
    "only workbooks of Excel 5.0, Excel 95 (BIFF5/BIFF7) and Excel 97 and later (BIFF8) are read";

enum Record : std::uint16_t {
    kFormula = 0x0006,
    // The formula record of Excel 3 and 4, which some writers still put in BIFF5 and BIFF8 sheets.
    kFormula3 = 0x0206,
    kFormula4 = 0x0406,
    kCodePage = 0x0042,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
};
// Row, column, format and the shared-string index.
constexpr std::size_t kLabelSstSize = 10;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;  // Excel 5.0 and Excel 95 (BIFF7) alike
// What a BOF record opens: a worksheet's BOF may be followed by the BOF .. EOF blocks of embedded charts.
constexpr std::uint16_t kWorksheetBof = 0x0010;
// BOUNDSHEET's sheet type: 0 a worksheet; a chart sheet, a macro sheet or a module holds no cells to read.
constexpr std::uint8_t kWorksheetType = 0;

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

struct BiffRecord {
    std::uint16_t type;
    ByteSpan body;
    std::size_t end;  // offset of the next record
};

// The records of the stream from `offset`; a record that claims bytes past the end is an error. The CONTINUE
// records after a record are met as records of their own: the text readers look into them where a text goes
// on (SegmentReader), and every walk passes over them.
class RecordReader {
public:
    RecordReader(std::string_view stream, std::size_t offset) : stream_(stream), offset_(offset) {}
    Result<std::optional<BiffRecord>> next() {
        if (offset_ >= stream_.size()) return std::optional<BiffRecord>();
        ByteSpan span(stream_);
        if (!span.has(offset_, 4)) return Failure{"a record header runs past the end of the workbook stream"};
        const std::uint16_t type = span.u16(offset_), length = span.u16(offset_ + 2);
        if (!span.has(offset_ + 4, length))
            return Failure{fmt::format("record 0x{:04X} at offset {} runs past the end of the workbook stream", type, offset_)};
        BiffRecord record{type, ByteSpan(stream_.substr(offset_ + 4, length)), offset_ + 4 + length};
        offset_ = record.end;
        return std::optional<BiffRecord>(record);
    }

private:
    std::string_view stream_;
    std::size_t offset_;
};

constexpr std::string_view kTextPastRecord = "a text runs past the end of its record";

// What a text whose record ends before its last character gives. In a cell it is refused; in the records
// around the cells (number formats, sheet names) it is read as far as it goes, since writers are known to
// overstate those counts and no cell's value depends on the missing characters.
enum class CutShort { Fails, Kept };

// A text that may go on in CONTINUE records: where its characters cross into the next record, that record
// starts with a fresh options byte saying whether they are one or two bytes wide. The CONTINUE records are
// taken from the stream only as the reading reaches them, so a record followed by millions of them costs
// what is read of them, no more.
class SegmentReader {
public:
    // `body`, then the bodies of the CONTINUE records that start at `next` in `stream` (none in an empty one).
    explicit SegmentReader(ByteSpan body, std::string_view stream = {}, std::size_t next = 0)
        : segment_(body), stream_(stream), next_(next) {}

    std::optional<std::uint8_t> u8() {
        if (!advance()) return std::nullopt;
        return segment_.u8(offset_++);
    }
    std::optional<std::uint16_t> u16() {
        auto low = u8(), high = u8();
        if (!low || !high) return std::nullopt;
        return static_cast<std::uint16_t>(*low | *high << 8);
    }
    std::optional<std::uint32_t> u32() {
        auto low = u16(), high = u16();
        if (!low || !high) return std::nullopt;
        return *low | static_cast<std::uint32_t>(*high) << 16;
    }
    bool skip(std::uint64_t count) {
        while (count > 0) {
            if (!advance()) return false;
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, segment_.size() - offset_));
            offset_ += step;
            count -= step;
        }
        return true;
    }
    // An XLUnicodeString body after its character count: options, rich-text and phonetic sizes, characters.
    Result<std::string> text(std::uint32_t characters, CutShort cut = CutShort::Fails) {
        std::string out;
        if (!read_text(characters, &out) && cut == CutShort::Fails) return Failure{std::string(kTextPastRecord)};
        return out;
    }
    // The same text stepped over, its characters not made: false when the records end first.
    bool skip_text(std::uint32_t characters) { return read_text(characters, nullptr); }

private:
    // Appends the characters to `out` (when given); false when the records end first, `out` holding those
    // read so far.
    bool read_text(std::uint32_t characters, std::string* out) {
        auto options = u8();
        if (!options) return false;
        std::uint16_t runs = 0;
        std::uint32_t extension = 0;
        if (*options & 0x08) {
            auto n = u16();
            if (!n) return false;
            runs = *n;
        }
        if (*options & 0x04) {
            auto n = u32();
            if (!n) return false;
            extension = *n;
        }
        bool wide = *options & 0x01;
        while (characters > 0) {
            if (offset_ >= segment_.size()) {
                if (!next_segment()) return false;
                auto fresh = u8();
                if (!fresh) return false;
                wide = *fresh & 0x01;
            }
            const std::size_t width = wide ? 2 : 1;
            const std::size_t fit = std::min<std::size_t>(characters, (segment_.size() - offset_) / width);
            if (fit == 0) {
                // A record that ends inside a character: its bytes are dropped and the text goes on after the
                // next record's options byte, as Excel reads it.
                offset_ = segment_.size();
                continue;
            }
            if (out) {
                if (wide) append_utf16le(*out, segment_.sub(offset_, fit * 2));
                else append_latin1(*out, segment_.sub(offset_, fit));
            }
            offset_ += fit * width;
            characters -= static_cast<std::uint32_t>(fit);
        }
        return skip(std::uint64_t{runs} * 4 + extension);
    }
    bool advance() {
        while (offset_ >= segment_.size())
            if (!next_segment()) return false;
        return true;
    }
    // Moves to the body of the CONTINUE record that comes next, when one does and its body is in the stream.
    bool next_segment() {
        const ByteSpan span(stream_);
        if (!span.has(next_, 4) || span.u16(next_) != kContinue) return false;
        const std::uint16_t length = span.u16(next_ + 2);
        if (!span.has(next_ + 4, length)) return false;
        segment_ = ByteSpan(stream_.substr(next_ + 4, length));
        offset_ = 0;
        next_ += 4 + length;
        return true;
    }
    ByteSpan segment_;
    std::size_t offset_ = 0;
    std::string_view stream_;
    std::size_t next_;
};

struct XlsBook {
    std::string stream;
    struct Sheet {
        std::string name;
        std::uint32_t offset;
        bool worksheet;
    };
    std::vector<Sheet> sheets;
    // Where the globals' first SST record starts: each sheet reads the shared strings it shows from there.
    std::optional<std::size_t> shared_at;
    std::vector<NumberKind> xf_kinds;
    bool date1904 = false;
    bool biff8 = true;
    // BIFF5's 8-bit texts are in the code page its CODEPAGE record names (Windows-1252 when it names none).
    text_encoding::Encoding code_page = text_encoding::Encoding::Windows1252;

    // A text at `at` in the record's body, going on in the CONTINUE records after it, its character count
    // one or two bytes wide: BIFF8's XLUnicodeString, BIFF5's bytes in the code page.
    Result<std::string> text(const BiffRecord& record, std::size_t at, bool short_count, CutShort cut = CutShort::Fails) const {
        return text(record.body, at, short_count, cut, record.end);
    }
    // The same for a text that ends with its record's body.
    Result<std::string> text(ByteSpan body, std::size_t at, bool short_count, CutShort cut = CutShort::Fails) const {
        return text(body, at, short_count, cut, std::nullopt);
    }

private:
    Result<std::string> text(ByteSpan body, std::size_t at, bool short_count, CutShort cut,
                             std::optional<std::size_t> continues_at) const {
        if (!body.has(at, short_count ? 1 : 2)) {
            if (cut == CutShort::Fails) return Failure{std::string(kTextPastRecord)};
            return std::string();
        }
        const std::uint32_t count = short_count ? body.u8(at) : body.u16(at);
        at += short_count ? 1 : 2;
        if (biff8) {
            const ByteSpan rest(body.sub(at, body.size()));
            if (!continues_at) return SegmentReader(rest).text(count, cut);
            return SegmentReader(rest, stream, *continues_at).text(count, cut);
        }
        if (!body.has(at, count) && cut == CutShort::Fails) return Failure{std::string(kTextPastRecord)};
        return text_encoding::decode(code_page, body.sub(at, count));
    }
};

// The encodings that Windows code page numbers name, as CODEPAGE records write them.
std::optional<text_encoding::Encoding> code_page_encoding(std::uint16_t code_page) {
    using text_encoding::Encoding;
    switch (code_page) {
        case 367: case 1252: case 28591: case 32769: return Encoding::Windows1252;  // ASCII and Latin-1 read as 1252
        case 866: return Encoding::Ibm866;
        case 874: return Encoding::Windows874;
        case 932: return Encoding::ShiftJis;
        case 936: return Encoding::Gbk;
        case 949: return Encoding::EucKr;
        case 950: return Encoding::Big5;
        case 1200: return Encoding::Utf16Le;
        case 1250: return Encoding::Windows1250;
        case 1251: return Encoding::Windows1251;
        case 1253: return Encoding::Windows1253;
        case 1254: return Encoding::Windows1254;
        case 1255: return Encoding::Windows1255;
        case 1256: return Encoding::Windows1256;
        case 1257: return Encoding::Windows1257;
        case 1258: return Encoding::Windows1258;
        case 10000: case 32768: return Encoding::Macintosh;
        case 10007: return Encoding::XMacCyrillic;
        case 20866: return Encoding::Koi8R;
        case 21866: return Encoding::Koi8U;
        case 28592: return Encoding::Iso8859_2;
        case 28593: return Encoding::Iso8859_3;
        case 28594: return Encoding::Iso8859_4;
        case 28595: return Encoding::Iso8859_5;
        case 28596: return Encoding::Iso8859_6;
        case 28597: return Encoding::Iso8859_7;
        case 28598: return Encoding::Iso8859_8;
        case 28603: return Encoding::Iso8859_13;
        case 28605: return Encoding::Iso8859_15;
        default: return std::nullopt;
    }
}

// One SST record and the CONTINUE records after it, string by string into `shared`: only a string the sheet
// shows is made, the others are stepped over.
Status read_sst(std::string_view stream, const BiffRecord& record, SharedStrings& shared) {
    SegmentReader reader(record.body, stream, record.end);
    if (!reader.skip(4)) return Failure{"the shared strings record is cut short"};
    auto unique = reader.u32();
    if (!unique) return Failure{"the shared strings record is cut short"};
    for (std::uint32_t i = 0; i < *unique; ++i) {
        auto count = reader.u16();
        if (!count) break;  // writers overstate the count; the strings present are the table
        if (!shared.next_wanted()) {
            if (!reader.skip_text(*count)) return Failure{std::string(kTextPastRecord)};
            if (auto failed = shared.add(std::string())) return failed;
            continue;
        }
        auto text = reader.text(*count);
        if (!text) return text.error();
        if (auto refused = shared.add(std::move(*text))) return refused;
    }
    return std::nullopt;
}

// The shared strings of every SST record of the globals, in their order, into `shared`.
Status read_shared_strings(const XlsBook& book, SharedStrings& shared) {
    if (!book.shared_at) return std::nullopt;
    RecordReader records(book.stream, *book.shared_at);
    for (;;) {
        auto next = records.next();
        if (!next) return next.error();
        if (!*next || (*next)->type == kEof) return std::nullopt;
        if ((*next)->type == kSst)
            if (auto failed = read_sst(book.stream, **next, shared)) return failed;
    }
}

Status read_globals(XlsBook& book, const AnswerBudget& budget) {
    RecordReader records(book.stream, 0);
    // The shared strings are checked here, none of them made, so that a broken table is the workbook's
    // error whichever sheet is read.
    SharedStrings keeping_none({}, budget);
    auto first = records.next();
    if (!first) return first.error();
    if (!*first || (*first)->type != kBof || (*first)->body.size() < 4) return Failure{"the workbook stream does not start with a BOF record"};
    const std::uint16_t version = (*first)->body.u16(0);
    if (version != kBiff8 && version != kBiff5) return Failure{std::string(kVersionsRead)};
    book.biff8 = version == kBiff8;
    std::unordered_map<std::uint16_t, NumberKind> formats;
    std::vector<std::uint16_t> xf_formats;
    for (;;) {
        auto next = records.next();
        if (!next) return next.error();
        if (!*next) return Failure{"the workbook globals have no EOF record"};
        const BiffRecord& record = **next;
        const ByteSpan& body = record.body;
        switch (record.type) {
            case kEof: {
                for (std::uint16_t id : xf_formats) {
                    const auto found = formats.find(id);
                    book.xf_kinds.push_back(found != formats.end() ? found->second : builtin_format_kind(id));
                }
                return std::nullopt;
            }
            case kFilePass: return Failure{"the workbook is encrypted"};
            case kDateMode:
                if (body.size() >= 2) book.date1904 = body.u16(0) == 1;
                break;
            case kCodePage: {
                if (body.size() < 2 || book.biff8) break;  // BIFF8 texts say their own width
                const auto encoding = code_page_encoding(body.u16(0));
                if (!encoding) return Failure{fmt::format("the workbook's texts are in code page {}, which the reader does not know", body.u16(0))};
                book.code_page = *encoding;
                break;
            }
            case kFormat: {
                if (body.size() < 2) return Failure{"a FORMAT record is cut short"};
                auto code = book.text(body, 2, !book.biff8, CutShort::Kept);
                if (!code) return code.error();
                formats[body.u16(0)] = number_format_kind(*code);
                break;
            }
            case kXf:
                if (body.size() < 4) return Failure{"an XF record is cut short"};
                xf_formats.push_back(body.u16(2));
                break;
            case kBoundSheet: {
                if (body.size() < 6) return Failure{"a BOUNDSHEET record is cut short"};
                auto name = book.text(body, 6, true, CutShort::Kept);
                if (!name) return name.error();
                if (auto refused = room_for_sheet(book.sheets.size())) return *refused;
                book.sheets.push_back({std::move(*name), body.u32(0), body.u8(5) == kWorksheetType});
                break;
            }
            case kSst:
                if (!book.shared_at) book.shared_at = record.end - 4 - body.size();  // where its header starts
                if (auto failed = read_sst(book.stream, record, keeping_none)) return failed;
                break;
            default: break;
        }
    }
}

Cell boolerr_cell(std::uint8_t value, bool is_error) {
    if (!is_error) return value != 0;
    return biff_error_cell(value);
}

// What the record readers of one sheet share: the workbook, the shared strings the sheet shows, the cells
// so far and a FORMULA whose text follows in a STRING record.
struct SheetReading {
    const XlsBook& book;
    const SharedStrings& shared;
    SheetCells cells;
    struct PendingString {
        bool waiting = false;
        std::uint16_t row = 0, column = 0;
    } pending_string;

    Cell number(double value, std::uint16_t xf) const {
        const NumberKind kind = xf < book.xf_kinds.size() ? book.xf_kinds[xf] : NumberKind::Number;
        return number_cell(value, kind, book.date1904);
    }
};

// A LABELSST record's shared-string index, as both readings of a sheet take it; none when the record is cut short.
std::optional<std::uint32_t> label_sst_index(const BiffRecord& record) {
    if (record.type != kLabelSst || record.body.size() < kLabelSstSize) return std::nullopt;
    return record.body.u32(6);
}

Status read_label_sst(SheetReading& sheet, const BiffRecord& record) {
    const ByteSpan& body = record.body;
    const auto i = label_sst_index(record);
    if (!i) return Failure{"a LABELSST record is cut short"};
    const SharedText* text = sheet.shared.find(*i);
    if (!text) return Failure{fmt::format("a cell refers to shared string {}, which the workbook lacks", *i)};
    return sheet.cells.add(body.u16(0), body.u16(2), *text);
}

Status read_label(SheetReading& sheet, const BiffRecord& record) {
    auto text = sheet.book.text(record, 6, false);
    if (!text) return text.error();
    return sheet.cells.add(record.body.u16(0), record.body.u16(2), std::move(*text));
}

Status read_number(SheetReading& sheet, const BiffRecord& record) {
    const ByteSpan& body = record.body;
    return sheet.cells.add(body.u16(0), body.u16(2), sheet.number(body.f64(6), body.u16(4)));
}

Status read_rk(SheetReading& sheet, const BiffRecord& record) {
    const ByteSpan& body = record.body;
    return sheet.cells.add(body.u16(0), body.u16(2), sheet.number(rk_value(body.u32(6)), body.u16(4)));
}

Status read_mulrk(SheetReading& sheet, const BiffRecord& record) {
    const ByteSpan& body = record.body;
    const std::uint16_t row = body.u16(0), first_column = body.u16(2);
    const std::size_t count = (body.size() - 6) / 6;
    for (std::size_t k = 0; k < count; ++k)
        if (auto failed = sheet.cells.add(row, first_column + k, sheet.number(rk_value(body.u32(4 + k * 6 + 2)), body.u16(4 + k * 6))))
            return failed;
    return std::nullopt;
}

Status read_boolerr(SheetReading& sheet, const BiffRecord& record) {
    const ByteSpan& body = record.body;
    return sheet.cells.add(body.u16(0), body.u16(2), boolerr_cell(body.u8(6), body.u8(7) != 0));
}

Status read_formula(SheetReading& sheet, const BiffRecord& record) {
    const ByteSpan& body = record.body;
    const std::uint16_t row = body.u16(0), column = body.u16(2);
    if (body.u16(12) != 0xFFFF) return sheet.cells.add(row, column, sheet.number(body.f64(6), body.u16(4)));
    switch (body.u8(6)) {
        case 0: sheet.pending_string = {true, row, column}; return std::nullopt;
        case 1: return sheet.cells.add(row, column, body.u8(8) != 0);
        case 2: return sheet.cells.add(row, column, boolerr_cell(body.u8(8), true));
        default: return sheet.cells.add(row, column, std::string());
    }
}

Status read_string(SheetReading& sheet, const BiffRecord& record) {
    if (!sheet.pending_string.waiting) return std::nullopt;
    auto text = sheet.book.text(record, 0, false);
    if (!text) return text.error();
    sheet.pending_string.waiting = false;
    return sheet.cells.add(sheet.pending_string.row, sheet.pending_string.column, std::move(*text));
}

// The records that hold a sheet's cells, each with the least body its reader reads; other records are
// passed over.
struct SheetRecordKind {
    std::uint16_t type;
    std::size_t least_size;
    Status (*read)(SheetReading&, const BiffRecord&);
};
constexpr SheetRecordKind kSheetRecords[] = {
    {kLabelSst, kLabelSstSize, read_label_sst}, {kLabel, 8, read_label},       {kRString, 8, read_label},
    {kNumber, 14, read_number},      {kRk, 10, read_rk},            {kMulRk, 6, read_mulrk},
    {kBoolErr, 8, read_boolerr},     {kFormula, 16, read_formula}, {kFormula3, 16, read_formula},
    {kFormula4, 16, read_formula},   {kString, 0, read_string},
};

// Each record of the sheet's own from `offset` (after its BOF) to its EOF, handed to `visit` until one fails.
// An embedded chart keeps its own BOF .. EOF block inside the sheet's, with number records of the chart's
// cached values: none of them are the sheet's cells, and the chart's EOF does not end the sheet.
template <class Visit>
Status for_each_sheet_record(std::string_view stream, std::size_t offset, Visit visit) {
    RecordReader records(stream, offset);
    int nested = 0;
    for (;;) {
        auto next = records.next();
        if (!next) return next.error();
        if (!*next) return std::nullopt;  // no EOF: keep what was read
        const BiffRecord& record = **next;
        if (record.type == kBof) {
            ++nested;
            continue;
        }
        if (record.type == kEof) {
            if (nested == 0) return std::nullopt;
            --nested;
            continue;
        }
        if (nested > 0) continue;
        if (auto failed = visit(record)) return failed;
    }
}

Result<SheetRange> read_xls_sheet(const XlsBook& book, std::size_t index, AnswerBudget& budget) {
    const auto& sheet = book.sheets.at(index);
    if (!sheet.worksheet) return SheetRange{};  // a chart sheet, as in .xlsx, has no cells
    if (sheet.offset >= book.stream.size()) return Failure{"the sheet's records lie past the end of the workbook stream"};
    RecordReader records(book.stream, sheet.offset);
    auto first = records.next();
    if (!first) return first.error();
    if (!*first || (*first)->type != kBof) return Failure{"the sheet's records do not start with a BOF record"};
    if ((*first)->body.size() >= 4 && (*first)->body.u16(2) != kWorksheetBof) return SheetRange{};
    const std::size_t cells_at = (*first)->end;
    // The sheet's records are read twice: for the shared strings its cells show, which alone are made from
    // the table, then for its cells. A record the first reading cannot read is left to the second, which
    // refuses it in its place among the sheet's records.
    SharedStrings::Wanted wanted;
    Status too_many;
    for_each_sheet_record(book.stream, cells_at, [&](const BiffRecord& record) -> Status {
        if (const auto shown = label_sst_index(record)) too_many = wanted.add(*shown);
        return too_many;
    });
    if (too_many) return *too_many;
    SharedStrings shared(wanted.take(), budget);
    if (auto failed = read_shared_strings(book, shared)) return *failed;
    SheetReading reading{book, shared, SheetCells(budget), {}};
    auto failed = for_each_sheet_record(book.stream, cells_at, [&](const BiffRecord& record) -> Status {
        const auto kind = std::find_if(std::begin(kSheetRecords), std::end(kSheetRecords),
                                       [&](const SheetRecordKind& k) { return k.type == record.type; });
        if (kind == std::end(kSheetRecords)) return std::nullopt;
        if (record.body.size() < kind->least_size) return Failure{fmt::format("record 0x{:04X} is cut short", record.type)};
        return kind->read(reading, record);
    });
    if (failed) return *failed;
    return reading.cells.take_range();
}

// libgsf is opened on the first .xls file rather than linked (see support/memory/shared_library.hpp), so that an
// idle shell does not keep it resident.
#define TAMRIK_GSF_FUNCTIONS(X)                                                                     \
    X(gsf_input_stdio_new_FILE) X(gsf_infile_msole_new) X(gsf_infile_num_children) X(gsf_infile_name_by_index) \
    X(gsf_infile_child_by_index) X(gsf_input_size) X(gsf_input_read) X(gsf_input_seek)

TAMRIK_LIBRARY_TABLE(Gsf, gsf, "libgsf-1.so.114", "OLE2 file", TAMRIK_GSF_FUNCTIONS)

// The size the compound file's own directory gives its workbook stream ("Workbook" before "Book", as
// workbook_stream chooses), its entries read along the FAT without libgsf: libgsf passes over an entry whose
// stream claims more bytes than the whole file holds as if the file had no such stream. None when the
// directory cannot be followed or names no workbook stream. No more sectors are read than the file has.
// The header gives the sector size's power of two at 0x1E, the first directory sector at 0x30, the first
// DIFAT sector at 0x44 and the first 109 FAT sectors from 0x4C; a directory entry of 128 bytes starts with
// its UTF-16 name, whose byte count is at 64, its type at 66 and its stream's size at 120.
// Reads `count` bytes at `at` into `out`: false when the file does not hold them all.
bool read_exactly(GsfInput* file, std::uint64_t at, std::size_t count, std::string& out) {
    const gsf_off_t file_size = gsf().gsf_input_size(file);
    out.resize(count);
    return file_size >= 0 && at <= static_cast<std::uint64_t>(file_size) &&
           count <= static_cast<std::uint64_t>(file_size) - at &&
           !gsf().gsf_input_seek(file, static_cast<gsf_off_t>(at), G_SEEK_SET) &&
           gsf().gsf_input_read(file, count, reinterpret_cast<guint8*>(out.data()));
}

std::optional<std::uint64_t> directory_workbook_size(GsfInput* file) {
    constexpr std::uint8_t kStreamEntry = 2;
    constexpr std::size_t kEntryBytes = 128, kHeaderFatSectors = 109;
    const gsf_off_t file_size = gsf().gsf_input_size(file);
    if (file_size < 0) return std::nullopt;
    const auto read = [&](std::uint64_t at, std::size_t count, std::string& out) {
        return read_exactly(file, at, count, out);
    };
    std::string header;
    if (!read(0, 512, header)) return std::nullopt;
    const ByteSpan head(header);
    const unsigned shift = head.u16(0x1E);
    if (shift != 9 && shift != 12) return std::nullopt;
    const std::size_t sector_size = std::size_t{1} << shift, per_sector = sector_size / 4;
    const std::uint64_t sectors = static_cast<std::uint64_t>(file_size) >> shift;
    const auto sector_at = [&](std::uint32_t n) { return (std::uint64_t{n} + 1) << shift; };
    // The FAT's sectors: the first 109 named by the header, the others by the chain of DIFAT sectors, each
    // of which names as many as it holds but one, the last naming the next DIFAT sector.
    std::vector<std::uint32_t> fat;
    for (std::size_t i = 0; i < kHeaderFatSectors; ++i) fat.push_back(head.u32(0x4C + 4 * i));
    std::uint32_t difat = head.u32(0x44);
    std::string scratch;
    const auto fat_entry = [&](std::uint32_t n) -> std::optional<std::uint32_t> {
        const std::size_t k = n / per_sector;
        while (k >= fat.size() && difat < sectors && fat.size() < sectors + kHeaderFatSectors) {
            if (!read(sector_at(difat), sector_size, scratch)) return std::nullopt;
            const ByteSpan names(scratch);
            for (std::size_t i = 0; i + 1 < per_sector; ++i) fat.push_back(names.u32(4 * i));
            difat = names.u32(sector_size - 4);
        }
        if (k >= fat.size() || fat[k] >= sectors || !read(sector_at(fat[k]) + (n % per_sector) * 4, 4, scratch))
            return std::nullopt;
        return ByteSpan(scratch).u32(0);
    };
    std::optional<std::uint64_t> workbook, book;
    std::string sector;
    std::uint32_t at = head.u32(0x30);
    for (std::uint64_t steps = 0; at < sectors && steps < sectors && read(sector_at(at), sector_size, sector); ++steps) {
        const ByteSpan entries(sector);
        for (std::size_t e = 0; e + kEntryBytes <= sector_size; e += kEntryBytes) {
            const std::size_t name_bytes = entries.u16(e + 64);  // with the terminating NUL
            if (entries.u8(e + 66) != kStreamEntry || name_bytes < 2 || name_bytes > 64) continue;
            std::string name;
            for (std::size_t i = 0; i + 2 < name_bytes; i += 2) {
                const std::uint16_t unit = entries.u16(e + i);
                name += unit < 0x80 ? static_cast<char>(unit) : '\x80';
            }
            const std::uint64_t size = entries.u32(e + 120);  // the low half, which alone libgsf reads
            if (ascii::equal_nocase(name, "Workbook") && !workbook) workbook = size;
            if (ascii::equal_nocase(name, "Book") && !book) book = size;
        }
        const auto next = fat_entry(at);
        if (!next) break;
        at = *next;
    }
    return workbook ? workbook : book;
}

// Whether the directory's first entry, the root, names a sibling entry. A root has none; libgsf reads the
// entries it names all the same, as entries of no folder, and never frees them: every open of such a file
// would leak its directory. The sibling fields are at 0x44 and 0x48 of the entry; "none" is 0xFFFFFFFF, and
// the root's own number 0, which libgsf passes over, is let through as well.
bool root_names_siblings(GsfInput* file) {
    constexpr std::string_view kCompoundMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
    std::string header, root;
    if (!read_exactly(file, 0, 512, header) || !header.starts_with(kCompoundMagic)) return false;
    const ByteSpan head(header);
    const unsigned shift = head.u16(0x1E);
    if (shift != 9 && shift != 12) return false;
    if (!read_exactly(file, (std::uint64_t{head.u32(0x30)} + 1) << shift, 128, root)) return false;
    const ByteSpan entry(root);
    return std::ranges::any_of(std::array{entry.u32(0x44), entry.u32(0x48)},
                               [](std::uint32_t sibling) { return sibling != kNoEntry && sibling != 0; });
}

std::string missing_workbook_stream(GsfInput* file) {
    const auto claimed = directory_workbook_size(file);
    if (!claimed) return "the compound file holds no workbook stream";
    const gsf_off_t file_size = gsf().gsf_input_size(file);
    if (file_size >= 0 && *claimed > static_cast<std::uint64_t>(file_size))
        return fmt::format("the workbook stream is cut short: the compound file's directory gives it {} bytes, "
                           "more than the whole file's {}", *claimed, file_size);
    return "the compound file's workbook stream cannot be opened";
}

// The workbook stream: "Workbook" (Excel 97 and later) before "Book" (Excel 5.0 and 95), their names compared
// without case as the compound file's own directory compares them.
Result<GObjectPtr<GsfInput>> workbook_stream(GsfInfile* container, GsfInput* file) {
    const int children = gsf().gsf_infile_num_children(container);
    for (std::string_view wanted : {"Workbook", "Book"})
        for (int i = 0; i < children; ++i)
            if (const char* name = gsf().gsf_infile_name_by_index(container, i); name && ascii::equal_nocase(name, wanted)) {
                GObjectPtr<GsfInput> stream(gsf().gsf_infile_child_by_index(container, i));
                if (!stream) return Failure{"the compound file's workbook stream cannot be opened"};
                return stream;
            }
    return Failure{missing_workbook_stream(file)};
}

bool reads_byte(GsfInput* stream, std::uint64_t at) {
    guint8 byte;
    return !gsf().gsf_input_seek(stream, static_cast<gsf_off_t>(at), G_SEEK_SET) && gsf().gsf_input_read(stream, 1, &byte);
}

// Reads the stream from its start as far as its sectors go, up to `size` bytes, into `out` when one is given:
// the count of bytes read.
std::uint64_t read_held(GsfInput* stream, std::uint64_t size, std::string* out) {
    // Once a piece cannot be read whole, the rest is read in the smallest sectors there are, the mini
    // stream's, to find where the stream ends.
    constexpr std::size_t kPiece = std::size_t{1} << 16, kSmallest = 64;
    std::string scratch(out ? 0 : kPiece, '\0');
    std::size_t piece = kPiece;
    std::uint64_t held = 0;
    while (held < size) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - held));
        if (out) out->resize(static_cast<std::size_t>(held) + count);
        char* into = out ? out->data() + held : scratch.data();
        if (gsf().gsf_input_seek(stream, static_cast<gsf_off_t>(held), G_SEEK_SET) ||
            !gsf().gsf_input_read(stream, count, reinterpret_cast<guint8*>(into))) {
            if (piece == kSmallest) break;
            piece = kSmallest;
            continue;
        }
        held += count;
    }
    if (out) out->resize(static_cast<std::size_t>(held));
    return held;
}

// The workbook stream's bytes. libgsf gives a stream the size its directory entry claims and finds a sector
// missing only when a read reaches it, so the claim is believed only as far as its bytes are read: it buys
// memory once its last byte has been, and the limit refuses a stream only when a byte past it is there.
Result<std::string> read_workbook_stream(GsfInput* stream) {
    const gsf_off_t size = gsf().gsf_input_size(stream);
    if (size < 0) return Failure{"the workbook stream cannot be read"};
    const auto claimed = static_cast<std::uint64_t>(size);
    if (claimed > kMaxStreamBytes && reads_byte(stream, kMaxStreamBytes))
        return Failure{fmt::format("the workbook stream holds more than {} bytes, the most the reader takes", kMaxStreamBytes)};
    std::string bytes;
    std::uint64_t held = 0;
    if (claimed <= kMaxStreamBytes && (claimed == 0 || reads_byte(stream, claimed - 1))) {
        bytes.reserve(static_cast<std::size_t>(claimed));
        held = read_held(stream, claimed, &bytes);
        if (held == claimed) return bytes;
    } else {
        held = read_held(stream, claimed, nullptr);
    }
    return Failure{fmt::format("the workbook stream is cut short: the compound file's directory gives it {} bytes, "
                               "its sectors hold {}", claimed, held)};
}

// Excel 2.x to 4.0 wrote the records of their one sheet as the whole file, with no compound file around them.
bool bare_old_biff(GsfInput* input) {
    guint8 head[4];
    if (gsf().gsf_input_seek(input, 0, G_SEEK_SET) || !gsf().gsf_input_read(input, sizeof head, head)) return false;
    const std::uint16_t type = static_cast<std::uint16_t>(head[0] | head[1] << 8);
    return type == 0x0009 || type == 0x0209 || type == 0x0409;
}

}  // namespace

Result<Workbook> open_xls(const std::string& path, AnswerBudget& budget) {
    if (!gsf().error.empty()) return Failure{gsf().error};
    // Opened by the rule of every reader (never a pipe or a device), then handed to libgsf, which closes it.
    auto opened = fs::open_regular_for_reading(path);
    if (!opened) return opened.error();
    std::FILE* file = ::fdopen(opened->get(), "rb");
    if (!file) return Failure{last_os_error_text()};
    opened->release();
    GObjectPtr<GsfInput> input(gsf().gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
    if (!input) {
        std::fclose(file);
        return Failure{"the file cannot be opened"};
    }
    if (root_names_siblings(input.get()))
        return Failure{"the compound file is damaged: its root directory entry names sibling entries"};
    GError* raw_error = nullptr;
    std::unique_ptr<GError, GErrorFree> error;
    GObjectPtr<GsfInfile> container(gsf().gsf_infile_msole_new(input.get(), &raw_error));
    error.reset(raw_error);
    if (!container) {
        if (bare_old_biff(input.get()))
            return Failure{fmt::format("the file is a workbook of Excel 2.x to 4.0 (BIFF2 to BIFF4): {}", kVersionsRead)};
        return Failure{fmt::format("not an OLE2 compound file: {}", error ? error->message : "unreadable")};
    }
    auto stream = workbook_stream(container.get(), input.get());
    if (!stream) return stream.error();
    auto bytes = read_workbook_stream(stream->get());
    if (!bytes) return bytes.error();
    auto book = std::make_shared<XlsBook>();
    book->stream = std::move(*bytes);
    if (auto failed = read_globals(*book, budget)) return *failed;
    Workbook out;
    for (const auto& sheet : book->sheets)
        if (auto refused = add_sheet_name(out.sheets, sheet.name, budget)) return *refused;
    out.read_sheet = [book](std::size_t index, AnswerBudget& budget) { return read_xls_sheet(*book, index, budget); };
    return out;
}

}  // namespace tamrik::spreadsheet_service
