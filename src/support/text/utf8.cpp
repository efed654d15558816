/*
 * Checks, repairs and writes UTF-8 on top of one scanner, invalid_run, which measures how far a
 * sequence stays well formed. sequence_length turns that run into a yes or no for one character,
 * and the walkers is_valid, first_fault and lossy step over ASCII bytes themselves and ask it
 * about the rest. Where it answers 0, first_fault and lossy go back to invalid_run to learn how
 * many bytes the fault covers.
 */
#include "support/text/utf8.hpp"

#include <fmt/format.h>

namespace tamrik::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes of the longest prefix of a sequence that can still become valid ("maximal subpart"), at least 1.
std::size_t invalid_run(std::string_view b) {
    // The input must not be empty, since the lead byte is read unchecked. For a complete sequence
    // the result is its full length, which sequence_length relies on.
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    unsigned char b0 = u(0);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // The second byte has a narrower range after four leads: E0 and F0 would otherwise allow
        // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    for (; i <= need && i < b.size(); ++i) {
        unsigned char c = u(i);
        // The offending byte is left out of the run, so it is examined again as a possible start:
        // E2 82 41 gives 2, and the 41 survives as "A".
        if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
    }
    return i;
}

}  // namespace

std::size_t sequence_length(std::string_view b) {
    if (b.empty()) return 0;
    unsigned char b0 = static_cast<unsigned char>(b[0]);
    if (b0 < 0x80) return 1;
    std::size_t run = invalid_run(b);
    // The lead classes can be loose here: for a stray continuation byte or a lead such as C0 or F5
    // the run is 1, which never equals a need of 2 or more.
    std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    return run == need ? need : 0;
}

std::optional<Fault> first_fault(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::string_view rest = bytes.substr(i);
        if (std::size_t n = sequence_length(rest)) {
            i += n;
            continue;
        }
        std::size_t run = invalid_run(rest);
        // A run that reaches the end without a bad byte is a sequence cut short, not a wrong one.
        bool cut_short = run == rest.size() && run > 1;
        // A lone last byte needs its own test, because a run of 1 also stands for a byte that can
        // start nothing. E2 at the end is cut short, FF at the end is a fault of length 1.
        if (run == 1 && rest.size() == 1) {
            unsigned char b0 = static_cast<unsigned char>(rest[0]);
            cut_short = (b0 >= 0xC2 && b0 <= 0xF4);
        }
        return Fault{i, cut_short ? std::nullopt : std::optional<std::size_t>(run)};
    }
    return std::nullopt;
}

std::string fault_text(const Fault& fault) {
    if (fault.error_length)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *fault.error_length, fault.valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", fault.valid_up_to);
}

void append(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For example U+20AC becomes E2 82 AC: the top 4 bits, then 6, then 6.
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = sequence_length(bytes.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out += bytes[i++];
            continue;
        }
        std::size_t n = sequence_length(bytes.substr(i));
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += kReplacement;
            // invalid_run returns at least 1, so the loop advances. ED A0 80 yields three
            // replacements, as each byte is a fault of its own.
            i += invalid_run(bytes.substr(i));
        }
    }
    return out;
}

}  // namespace tamrik::utf8
