#include "support/json/json.hpp"

#include "support/json/json_reader.hpp"
#include "support/json/string_content.hpp"
#include "support/memory/growing_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>

#include <fmt/format.h>

#include "support/text/double_text.hpp"
#include "support/text/hex_digit.hpp"
#include "support/text/keyed_hash.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::json {
namespace {

// Line and column of the byte at the offset; an offset at the end of the text names the last byte read.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t at) {
    LineCount count;
    count.add(text.substr(0, std::min(at + 1, text.size())));
    return {count.line, count.column};
}

std::string position_text(std::size_t line, std::size_t column) {
    return fmt::format(" at line {} column {}", line, column);
}

// A deque: it grows by blocks, never moving what it holds, so an object of many members is not copied
// again at every doubling (nor its pages touched twice).
using Members = std::deque<std::pair<std::string, Json>>;

// Finds an earlier member of one object with the key of its last member. The object's members are the
// tail of the members from `base` on. A scan while the object is small; from kScanLimit members on, an
// open-addressing table of member indices with their keys' hashes (keyed per process, so that no text can
// choose keys that share a slot; a probe compares texts only when the hashes agree), at most half full: an object of n keys costs O(n), not O(n^2). Eight bytes a slot keep
// the table small (an object of four billion members would not fit in memory anyway).
class KeyIndex {
public:
    KeyIndex(const Members& members, std::size_t base) : members_(members), base_(base) {}

    // The index (from base) of an earlier member with the same key as the last member, if there is one;
    // otherwise the last member is now indexed.
    std::optional<std::size_t> add_last() {
        const std::size_t last = members_.size() - 1 - base_;
        const std::string& key = members_.back().first;
        if (slots_.empty()) {
            for (std::size_t i = 0; i < last; ++i)
                if (key_of(i) == key) return i;
            if (last + 1 < kScanLimit) return std::nullopt;
            slots_.assign(kScanLimit * 4, Slot{});
            for (std::size_t i = 0; i <= last; ++i) place(Slot{hash(key_of(i)), static_cast<std::uint32_t>(i)});
            used_ = last + 1;
            return std::nullopt;
        }
        const std::uint32_t h = hash(key);
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = h & mask;
        for (; slots_[at].index != kEmpty; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.hash == h && key_of(slot.index) == key) return slot.index;
        }
        slots_[at] = Slot{h, static_cast<std::uint32_t>(last)};
        if (++used_ * 2 > slots_.size()) grow();
        return std::nullopt;
    }

private:
    static constexpr std::size_t kScanLimit = 16;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = kEmpty;
    };

    const std::string& key_of(std::size_t i) const { return members_[base_ + i].first; }
    static std::uint32_t hash(const std::string& key) {
        return static_cast<std::uint32_t>(text::keyed_hash(key));
    }

    void place(Slot slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = slot.hash & mask;
        while (slots_[at].index != kEmpty) at = (at + 1) & mask;
        slots_[at] = slot;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{});
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.index != kEmpty) place(slot);
    }

    const Members& members_;
    const std::size_t base_;
    std::vector<Slot> slots_;  // a power of two of them once the object has grown
    std::size_t used_ = 0;
};

}  // namespace

void LineCount::add(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
}

Reader::Reader(std::string_view text, const ParseOptions& options)
    : data_(text.data()), size_(text.size()), options_(options), notes_(options.notes) {}

Reader::Reader(TextSource& source, const ParseOptions& options)
    : data_(""), size_(0), source_(&source), options_(options), notes_(options.notes) {}

bool Reader::refill() {
    if (!source_) return false;
    const std::size_t keep = mark_ == kNoMark ? pos_ : mark_;
    const char* data = data_;
    std::size_t size = size_;
    const bool more = source_->more(data, size, keep);
    data_ = data;
    size_ = size;
    base_ += keep;
    pos_ -= keep;
    if (mark_ != kNoMark) mark_ = 0;
    return more;
}

ParseError Reader::error() {
    // The byte at the fault, when there is one, counts: an offset at the end names the last byte read.
    const bool on_byte = !at_end();
    LineCount count = source_ ? source_->dropped() : LineCount{};
    count.add(std::string_view(data_, on_byte ? pos_ + 1 : pos_));
    ParseError error;
    error.line = count.line;
    error.column = count.column;
    error.message = message_ + position_text(count.line, count.column);
    return error;
}

std::optional<Json> Reader::run(ParseError* error) {
    Json value;
    if (start() && parse_value(&value, 0) && finish()) return value;
    if (error) *error = this->error();
    return std::nullopt;
}

bool Reader::start() {
    if (have(3) && std::memcmp(data_ + pos_, "\xEF\xBB\xBF", 3) == 0) {
        if (options_.reject_bom) return fail("unexpected byte-order mark at the start of the text");
        pos_ += 3;
    }
    skip_ws();
    return true;
}

bool Reader::finish() {
    skip_ws();
    if (!at_end()) return fail("trailing characters");
    return true;
}

char Reader::peek() { return at_end() ? '\0' : data_[pos_]; }

void Reader::skip_ws_across() {
    while (refill()) {
        while (pos_ < size_) {
            char c = data_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }
}

bool Reader::parse_value(Json* out, std::size_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    if (out && options_.max_values && ++values_ > *options_.max_values)
        return fail("more than " + std::to_string(*options_.max_values) + " values");
    char c = data_[pos_];
    switch (c) {
        case '{': return parse_object(out, depth + 1);
        case '[': return parse_array(out, depth + 1);
        case '"': {
            if (!out) return parse_string(nullptr);
            std::string s;
            if (!parse_string(&s)) return false;
            *out = std::move(s);
            return true;
        }
        case 't': return parse_literal("true", Json(true), out);
        case 'f': return parse_literal("false", Json(false), out);
        case 'n': return parse_literal("null", Json(nullptr), out);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
            return fail("expected value");
    }
}

bool Reader::parse_literal(std::string_view word, Json value, Json* out) {
    for (char w : word) {
        if (at_end()) return fail("EOF while parsing a value");
        if (data_[pos_] != w) return fail("expected ident");
        ++pos_;
    }
    if (out) *out = std::move(value);
    return true;
}

bool Reader::parse_number(Json* out) {
    // The number's text stays in the window while it is read, for the conversion at its end.
    mark_ = pos_;
    const bool negative = data_[pos_] == '-';
    const bool read = [&] {
        if (negative) ++pos_;
        if (at_end()) return fail("EOF while parsing a value");
        if (data_[pos_] == '0') {
            ++pos_;
            if (!at_end() && data_[pos_] >= '0' && data_[pos_] <= '9') return fail("invalid number");
        } else if (data_[pos_] >= '1' && data_[pos_] <= '9') {
            while (!at_end() && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
        } else {
            return fail("invalid number");
        }
        return true;
    }();
    if (!read) {
        mark_ = kNoMark;
        return false;
    }
    bool integral = true;
    auto digits_after = [&](bool sign) {
        integral = false;
        ++pos_;
        if (sign && !at_end() && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!(data_[pos_] >= '0' && data_[pos_] <= '9')) return fail("invalid number");
        while (!at_end() && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
        return true;
    };
    bool fine = true;
    if (!at_end() && data_[pos_] == '.') fine = digits_after(false);
    if (fine && !at_end() && (data_[pos_] == 'e' || data_[pos_] == 'E')) fine = digits_after(true);
    const std::string_view digits(data_ + mark_, pos_ - mark_);
    mark_ = kNoMark;
    if (!fine) return false;
    if (integral) {
        if (!negative) {
            std::uint64_t u = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
            if (r.ec == std::errc()) {
                if (out) *out = u;
                return true;
            }
        } else {
            std::int64_t i = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), i);
            if (r.ec == std::errc()) {
                if (out) {
                    if (i == 0) *out = std::uint64_t{0};  // "-0" reads as the integer 0
                    else *out = i;
                }
                return true;
            }
        }
    }
    double d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (r.ec != std::errc() || !std::isfinite(d)) return fail("number out of range");
    if (out) *out = d;
    return true;
}

bool Reader::parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) return fail("EOF while parsing a string");
        int v = hex_digit_value(data_[pos_]);
        if (v < 0) return fail("invalid escape");
        out = out * 16 + static_cast<std::uint32_t>(v);
        ++pos_;
    }
    return true;
}

// Length of the valid UTF-8 sequence at the current place, or 0. A source hands over whole sequences
// only, so one never runs past the window.
std::size_t Reader::utf8_sequence_length() const {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data_[pos_ + i]); };
    unsigned char b0 = byte(0);
    std::size_t left = size_ - pos_;
    auto cont = [&](std::size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (b0 == 0xE0 && byte(1) < 0xA0) return 0;
        if (b0 == 0xED && byte(1) >= 0xA0) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (b0 == 0xF0 && byte(1) < 0x90) return 0;
        if (b0 == 0xF4 && byte(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// The offset in the window of the quote that ends the string whose content begins at `from`: the first
// quote after an even run of reverse solidi. The window's end when it holds none.
std::size_t Reader::string_end(std::size_t from) const {
    for (const char* at = data_ + from;; ++at) {
        at = static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(data_ + size_ - at)));
        if (!at) return size_;
        std::size_t solidi = 0;
        while (at - solidi > data_ + from && at[-1 - static_cast<std::ptrdiff_t>(solidi)] == '\\') ++solidi;
        if (solidi % 2 == 0) return static_cast<std::size_t>(at - data_);
    }
}

bool Reader::parse_string(std::string* out) {
    ++pos_;  // opening quote
    // A long string of a text held whole gets its room at once: its content never grows past its escaped
    // form, and growing it as it is read would hold it twice for a moment, at every doubling.
    if (out && !source_) {
        const std::size_t length = string_end(pos_) - pos_;
        if (length >= kReservedStringFrom) out->reserve(length);
    }
    while (true) {
        std::size_t run = pos_;
        while (run < size_) {
            unsigned char c = static_cast<unsigned char>(data_[run]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        if (out) out->append(data_ + pos_, run - pos_);
        pos_ = run;
        if (pos_ >= size_) {
            if (!refill()) return fail("EOF while parsing a string");
            continue;
        }
        unsigned char c = static_cast<unsigned char>(data_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            std::size_t n = utf8_sequence_length();
            if (n == 0) return fail("invalid unicode code point");
            if (out) out->append(data_ + pos_, n);
            pos_ += n;
            continue;
        }
        ++pos_;  // reverse solidus
        if (at_end()) return fail("EOF while parsing a string");
        char e = data_[pos_];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return fail("invalid escape");
        }
        ++pos_;
        if (plain) {
            if (out) *out += plain;
            continue;
        }
        std::uint32_t cp = 0;
        if (!parse_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!have(2) || data_[pos_] != '\\' || data_[pos_ + 1] != 'u') return fail("unexpected end of hex escape");
            pos_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) utf8::append(*out, cp);
    }
}

bool Reader::parse_array(Json* out, std::size_t depth) {
    SourceNotes::Extent* extent = nullptr;
    if (out) {
        *out = Json::array();
        if (notes_ && notes_->positions) extent = &notes_->extents[&out->get_ref<Json::array_t&>()];
    }
    bool empty = false;
    if (!container_start(kList, depth, empty, extent)) return false;
    for (bool more = !empty; more;) {
        if (!out) {
            if (!parse_value(nullptr, depth)) return false;
        } else {
            Json element;
            if (!parse_value(&element, depth)) return false;
            if (extent) extent->ends.push_back(offset() - 1);
            out->push_back(std::move(element));
        }
        if (!container_next(kList, more, extent)) return false;
    }
    return true;
}

bool Reader::open_object(std::size_t depth, bool& empty) { return container_start(kObject, depth + 1, empty, nullptr); }
bool Reader::next_member(bool& more) { return container_next(kObject, more, nullptr); }
bool Reader::open_array(std::size_t depth, bool& empty) { return container_start(kList, depth + 1, empty, nullptr); }
bool Reader::next_element(bool& more) { return container_next(kList, more, nullptr); }

bool Reader::parse_object(Json* out, std::size_t depth) {
    bool empty = false;
    if (!out) {
        if (!container_start(kObject, depth, empty, nullptr)) return false;
        std::string key;
        for (bool more = !empty; more;) {
            key.clear();
            if (!this->key(key) || !parse_value(nullptr, depth) || !container_next(kObject, more, nullptr)) return false;
        }
        return true;
    }
    *out = Json::object();
    auto& object = out->get_ref<Json::object_t&>();
    SourceNotes::Extent* extent = notes_ && notes_->positions ? &notes_->extents[&object] : nullptr;
    if (!container_start(kObject, depth, empty, extent)) return false;
    if (empty) return true;
    // Members gather at the end of one deque shared by all objects being read (movable keys, and no
    // container to grow for each small object), with an index for repeats, and move into the object
    // once it is complete. The members of a nested object come and go while a value is read, so
    // this object's members stay one run from `base` on.
    const std::size_t base = members_.size();
    KeyIndex index(members_, base);
    for (bool more = true; more;) {
        std::string key;
        if (!this->key(key)) return false;
        const std::size_t key_at = key_at_;
        Json value;
        if (!parse_value(&value, depth)) return false;
        const std::size_t value_end = offset() - 1;
        members_.emplace_back(std::move(key), std::move(value));
        if (auto earlier = index.add_last()) {
            members_[base + *earlier].second = std::move(members_.back().second);
            if (notes_) notes_->repeats[&object].push_back({std::move(members_.back().first), key_at});
            members_.pop_back();
            if (extent) extent->ends[*earlier] = value_end;
        } else if (extent) {
            extent->ends.push_back(value_end);
        }
        if (!container_next(kObject, more, extent)) return false;
    }
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    object.reserve(members_.size() - base);
    for (auto member = first; member != members_.end(); ++member)
        object.Container::emplace_back(std::move(member->first), std::move(member->second));
    members_.erase(first, members_.end());
    return true;
}

std::optional<Json> parse(std::string_view text, ParseError* error, const ParseOptions& options) {
    if (options.notes) options.notes->text = text;
    return Reader(text, options).run(error);
}

namespace {
const void* storage_of(const Json& value) {
    if (value.is_object()) return &value.get_ref<const Json::object_t&>();
    if (value.is_array()) return &value.get_ref<const Json::array_t&>();
    return nullptr;
}
}  // namespace

const std::vector<SourceNotes::Repeat>* SourceNotes::repeats_in(const Json& object) const {
    if (repeats.empty() || !object.is_object()) return nullptr;
    auto it = repeats.find(storage_of(object));
    return it == repeats.end() ? nullptr : &it->second;
}

const SourceNotes::Extent* SourceNotes::extent_of(const Json& container) const {
    const void* storage = storage_of(container);
    if (!storage) return nullptr;
    auto it = extents.find(storage);
    return it == extents.end() ? nullptr : &it->second;
}

std::string SourceNotes::position(std::size_t at) const {
    const auto [line, column] = line_and_column(text, at);
    return position_text(line, column);
}

std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest digits, then laid out the way a reader of JSON expects: plain decimal for moderate magnitudes,
    // scientific ("1e16", "1.5e-7") beyond.
    const ShortestDigits shortest = shortest_digits(value);
    const std::string& digits = shortest.digits;
    const bool negative = shortest.negative;
    const int length = static_cast<int>(digits.size());
    const int kk = shortest.point;  // position of the decimal point relative to the digits
    std::string out = negative ? "-" : "";
    if (kk >= length && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

// True when one of the eight bytes needs an escape: a control character, a quote or a reverse solidus.
inline bool word_needs_escape(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    auto has_zero = [&](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    const bool control = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
    return control || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

// The first byte from `i` on that needs an escape, or the text's size. Long texts without anything to
// escape (Base64, most file content) pass eight bytes at a time.
std::size_t next_to_escape(std::string_view text, std::size_t i) {
    for (; i < text.size(); ++i) {
        while (i + 8 <= text.size()) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            if (word_needs_escape(w)) break;
            i += 8;
        }
        if (i >= text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return text.size();
}

}  // namespace

namespace {

// Out appends as std::string does: append(data, size) and push_back.
template <class Out>
void write_escaped_content(Out& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto put = [&](std::string_view bytes) { out.append(bytes.data(), bytes.size()); };
    std::size_t run = 0;
    for (std::size_t i = next_to_escape(text, 0); i < text.size(); i = next_to_escape(text, i + 1)) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        put(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': put("\\\""); break;
            case '\\': put("\\\\"); break;
            case '\b': put("\\b"); break;
            case '\f': put("\\f"); break;
            case '\n': put("\\n"); break;
            case '\r': put("\\r"); break;
            case '\t': put("\\t"); break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                put(std::string_view(escape, sizeof escape));
            }
        }
    }
    put(text.substr(run));
}

template <class Out>
void write_escaped(Out& out, std::string_view text) {
    out.push_back('"');
    write_escaped_content(out, text);
    out.push_back('"');
}

}  // namespace

void write_string_to(std::string& out, std::string_view text) { write_escaped(out, text); }
void write_string_to(memory::GrowingBytes& out, std::string_view text) { write_escaped(out, text); }
void write_string_content_to(std::string& out, std::string_view text) { write_escaped_content(out, text); }

std::size_t written_string_size(std::string_view text) {
    std::size_t size = text.size() + 2;
    for (std::size_t i = next_to_escape(text, 0); i < text.size(); i = next_to_escape(text, i + 1)) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': size += 1; break;
            default: size += 5;  // \u00XX
        }
    }
    return size;
}

void write_to(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
            out.append(buf, r.ptr);
            break;
        }
        case Json::value_t::number_unsigned: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
            out.append(buf, r.ptr);
            break;
        }
        case Json::value_t::number_float: out += format_double(value.get<double>()); break;
        case Json::value_t::string: write_string_to(out, value.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                write_to(out, element);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, element] : value.items()) {
                if (!first) out += ',';
                first = false;
                write_string_to(out, key);
                out += ':';
                write_to(out, element);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary: {
            // Byte strings are written as arrays of numbers.
            out += '[';
            bool first = true;
            for (auto b : value.get_binary()) {
                if (!first) out += ',';
                first = false;
                out += std::to_string(static_cast<unsigned>(b));
            }
            out += ']';
            break;
        }
        case Json::value_t::discarded: out += "null"; break;
    }
}

std::string write(const Json& value) {
    std::string out;
    write_to(out, value);
    return out;
}

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", format_double(value.get<double>()));
        case Json::value_t::string: {
            std::string quoted;
            write_string_to(quoted, value.get_ref<const std::string&>());
            return "string " + quoted;
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace tamrik::json
