// The JSON reader behind json::parse, open for callers that walk a document themselves: it reads a whole
// text in memory, or a text that arrives in pieces (a file read a piece at a time), and can build the DOM
// of one value, check a value without keeping it, or step through objects and arrays one member at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/json/json.hpp"

namespace tamrik::json {

// Lines and columns as fault positions name them: lines from 1, columns in bytes from 1 (0 before the
// first byte of a line).
struct LineCount {
    std::size_t line = 1;
    std::size_t column = 0;
    void add(std::string_view bytes);
};

// Where a reader gets more text once it has used up what it holds.
class TextSource {
public:
    virtual ~TextSource() = default;
    // The reader is done with its window except from `keep` on: those bytes open the next window, and
    // more text follows them. False when no more came (the end, or a fault that the source reports
    // itself); the window is then the kept bytes alone.
    virtual bool more(const char*& data, std::size_t& size, std::size_t keep) = 0;
    // Lines and columns of all the text dropped from the front of earlier windows.
    virtual LineCount dropped() const = 0;
};

class Reader {
public:
    Reader(std::string_view text, const ParseOptions& options);
    Reader(TextSource& source, const ParseOptions& options);

    // The whole document as a DOM.
    std::optional<Json> run(ParseError* error);

    // ---- for walking a document: each false is a fault, whose text error() then gives ----
    // The start of the document (a byte-order mark refused or skipped) and the white space before it.
    bool start();
    // White space, then nothing more.
    bool finish();
    // The first byte of the next value (the caller has skipped white space), or 0 at the end.
    char peek();
    // One value into out, or read and forgotten. `depth`: the containers open around it.
    bool value(Json& out, std::size_t depth) { return parse_value(&out, depth); }
    bool skip(std::size_t depth) { return parse_value(nullptr, depth); }
    // An object at peek(): takes "{" (`empty` when "}" follows), then for each member key() and the
    // value, then next_member() (`more` when a "," was taken).
    bool open_object(std::size_t depth, bool& empty);
    bool key(std::string& out) {
        if (at_end()) return fail("EOF while parsing an object");
        if (data_[pos_] != '"') return fail("key must be a string");
        if (!parse_string(&out)) return false;
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (data_[pos_] != ':') return fail("expected `:`");
        ++pos_;
        key_at_ = offset();
        skip_ws();
        return true;
    }
    bool next_member(bool& more);
    // An array at peek(): open_array(), then for each element the value and next_element().
    bool open_array(std::size_t depth, bool& empty);
    bool next_element(bool& more);
    // The fault, with its line and column.
    ParseError error();

private:
    static constexpr std::size_t kNoMark = static_cast<std::size_t>(-1);

    bool fail(std::string message) {
        message_ = std::move(message);
        return false;
    }
    // More text from the source, keeping the bytes from the mark (or from the current place) on.
    bool refill();
    bool at_end() { return pos_ >= size_ && !refill(); }
    // At least n bytes from the current place on.
    bool have(std::size_t n) {
        while (size_ - pos_ < n)
            if (!refill()) return false;
        return true;
    }
    std::size_t offset() const { return base_ + pos_; }
    void skip_ws() {
        while (pos_ < size_) {
            char c = data_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
        if (source_) skip_ws_across();
    }
    void skip_ws_across();  // white space that goes on into the next window

    bool parse_value(Json* out, std::size_t depth);
    bool parse_literal(std::string_view word, Json value, Json* out);
    bool parse_number(Json* out);
    bool parse_hex4(std::uint32_t& out);
    std::size_t utf8_sequence_length() const;
    bool parse_string(std::string* out);
    std::size_t string_end(std::size_t from) const;
    static constexpr std::size_t kReservedStringFrom = std::size_t{64} << 10;
    bool parse_array(Json* out, std::size_t depth);
    bool parse_object(Json* out, std::size_t depth);
    // What tells arrays and objects apart where they are read alike.
    struct Brackets {
        char close;
        const char* eof;
        const char* expected;  // instead of the separator or the close
    };
    static constexpr Brackets kList{']', "EOF while parsing a list", "expected `,` or `]`"};
    static constexpr Brackets kObject{'}', "EOF while parsing an object", "expected `,` or `}`"};

    // After the opening bracket: `empty` when the closing one follows.
    bool container_start(const Brackets& kind, std::size_t depth, bool& empty, SourceNotes::Extent* extent) {
        if (depth > options_.max_depth) return fail("recursion limit exceeded");
        ++pos_;
        skip_ws();
        if (at_end()) return fail(kind.eof);
        empty = data_[pos_] == kind.close;
        if (empty) {
            if (extent) extent->close = offset();
            ++pos_;
        }
        return true;
    }

    // After a member or element: `more` when a "," was taken, else the closing bracket was.
    bool container_next(const Brackets& kind, bool& more, SourceNotes::Extent* extent) {
        skip_ws();
        if (at_end()) return fail(kind.eof);
        char c = data_[pos_];
        if (c == ',') {
            ++pos_;
            skip_ws();
            if (!at_end() && data_[pos_] == kind.close) return fail("trailing comma");
            more = true;
            return true;
        }
        if (c == kind.close) {
            if (extent) extent->close = offset();
            ++pos_;
            more = false;
            return true;
        }
        return fail(kind.expected);
    }

    const char* data_;       // the window of text being read
    std::size_t size_;
    std::size_t pos_ = 0;    // the current place in the window
    std::size_t base_ = 0;   // the offset of the window's first byte in the whole text
    std::size_t mark_ = kNoMark;  // a token being read that must stay in the window
    TextSource* source_ = nullptr;
    const ParseOptions& options_;
    SourceNotes* notes_;
    std::size_t values_ = 0;  // made into the DOM, charged to options_.max_values
    std::size_t key_at_ = 0;  // where the value of the last key read begins (before white space)
    std::string message_;
    // The members read so far of every object still open, innermost last.
    std::deque<std::pair<std::string, Json>> members_;
};

}  // namespace tamrik::json
