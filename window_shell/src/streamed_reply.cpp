/*
 * Cuts an answer's text into pieces by their start offsets and gives each out once, by id and
 * number. Holding a whole text is holding one part, so both ways of storing share the same
 * bookkeeping. Taking a piece finds its end from the next start, marks it given and counts down.
 * The entry leaves the map when that count reaches zero or when everything is cleared, and the
 * freed heap is trimmed then.
 */
#include "streamed_reply.hpp"

#include <malloc.h>

#include <charconv>
#include <utility>

#include "random_token.hpp"

namespace window_shell {

namespace {

bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A text of a few megabytes lives in the heap, not in a mapping of its own: the heap is handed back when
// it goes.
void release_heap() { (void)::malloc_trim(0); }

}  // namespace

std::vector<std::size_t> piece_starts(std::string_view text, std::size_t piece) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        at += piece;
        while (at < text.size() && continues_character(text[at])) ++at;
    }
    return starts;
}

StreamedReplies::Held StreamedReplies::hold(std::string text, std::size_t piece) {
    // Read before the move below, which may leave the text empty.
    const std::size_t size = text.size();
    return hold_parts(std::move(text), {size}, piece);
}

StreamedReplies::Held StreamedReplies::hold_parts(std::string text, const std::vector<std::size_t>& part_ends,
                                                  std::size_t piece) {
    Answer answer;
    std::vector<std::size_t> part_pieces;
    part_pieces.reserve(part_ends.size());
    std::size_t begin = 0;
    for (const std::size_t end : part_ends) {
        const std::size_t before = answer.starts.size();
        // Starts count from the part's own beginning: parts ending at 5 and 8 with a piece of 4
        // give 0, 4 and 5, so 2 pieces and 1.
        for (const std::size_t start : piece_starts(std::string_view(text).substr(begin, end - begin), piece))
            answer.starts.push_back(begin + start);
        part_pieces.push_back(answer.starts.size() - before);
        begin = end;
    }
    answer.given.assign(answer.starts.size(), false);
    answer.left = answer.starts.size();
    answer.text = std::move(text);
    Held held{random_token(), answer.starts.size(), std::move(part_pieces)};
    held_.insert_or_assign(held.id, std::move(answer));
    return held;
}

std::optional<std::string> StreamedReplies::take(std::string_view id_and_piece) {
    const std::size_t slash = id_and_piece.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view number = id_and_piece.substr(slash + 1);
    std::size_t n = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), n);
    // The whole rest must be digits: "ID/3x" stops early and is refused.
    if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
        return std::nullopt;
    const auto it = held_.find(std::string(id_and_piece.substr(0, slash)));
    if (it == held_.end()) return std::nullopt;
    Answer& answer = it->second;
    if (n >= answer.starts.size() || answer.given[n]) return std::nullopt;
    answer.given[n] = true;
    const std::size_t end = n + 1 < answer.starts.size() ? answer.starts[n + 1] : answer.text.size();
    std::string piece = answer.text.substr(answer.starts[n], end - answer.starts[n]);
    // The piece is already a copy, since erasing the entry ends the life of `answer` and its text.
    if (--answer.left == 0) {
        held_.erase(it);
        release_heap();
    }
    return piece;
}

void StreamedReplies::clear() {
    if (held_.empty()) return;
    held_.clear();
    release_heap();
}

}  // namespace window_shell
