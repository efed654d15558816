#include "database/json_query.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"
#include "support/json/json_reader.hpp"
#include "support/memory/heap_release.hpp"
#include "support/memory/large_text.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::database_service {
namespace {

constexpr std::string_view kRootPrefix = "$.";
constexpr std::string_view kValueKey = "value";
// The file is read in pieces of this size: the whole text is never held at once.
constexpr std::size_t kPiece = std::size_t{1} << 20;

auto log() { return logging::target("database_service"); }

// Reads a whole decimal or exponent float as the page's numbers are compared: an optional sign, "inf",
// "infinity" and "nan" in any case; no spaces, no hexadecimal, nothing after the number.
std::optional<double> read_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-' || text.find('(') != std::string_view::npos)
        return std::nullopt;
    if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        value = std::strtod(std::string(text).c_str(), nullptr);  // infinity or a subnormal/zero
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// An unsigned index: an optional "+", then one or more ASCII digits within 64 bits.
std::optional<std::uint64_t> read_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t index = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return index;
}

bool passes(const Json& row, std::string_view column, std::string_view op, const std::string& value_text) {
    auto it = row.find(std::string(column));
    if (it == row.end()) return false;
    const Json& field = *it;
    if (op == "=" || op == "==") {
        if (field.is_number()) {
            const auto wanted = read_float(white_space::trim(value_text));
            return wanted && field.get<double>() == *wanted;
        }
        if (field.is_string()) return field.get_ref<const std::string&>() == value_text;
        return false;
    }
    if (op == ">" || op == "<") {
        if (!field.is_number()) return false;
        const auto wanted = read_float(value_text);
        if (!wanted) return false;
        return op == ">" ? field.get<double>() > *wanted : field.get<double>() < *wanted;
    }
    return false;
}

std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// The file's text a piece at a time, checked as UTF-8 before the reader sees it: a window never ends
// inside a sequence. A fault (bytes that are not UTF-8, a failed read) ends the text where it stands;
// finish() then reads the rest, since a failed read anywhere outweighs what the reader found.
class FileText final : public json::TextSource {
public:
    FileText(int fd, std::size_t piece) : fd_(fd), piece_(piece), buffer_(piece) {}

    bool more(const char*& data, std::size_t& size, std::size_t keep) override {
        dropped_.add(std::string_view(buffer_.data(), keep));
        drop_front(keep);
        const std::size_t had = valid_;
        while (valid_ == had && !utf8_fault_ && read_piece()) {
        }
        data = buffer_.data();
        size = utf8_fault_ ? had : valid_;
        return size > had;
    }

    json::LineCount dropped() const override { return dropped_; }

    // The fault of the whole file, once all of it is read.
    std::optional<std::string> finish() {
        for (;;) {
            drop_front(utf8_fault_ ? filled_ : valid_);
            if (!read_piece()) break;
        }
        if (read_fault_) return read_fault_;
        if (utf8_fault_) return std::string(fs::kNotUtf8);
        return std::nullopt;
    }

private:
    void drop_front(std::size_t count) {
        std::memmove(buffer_.data(), buffer_.data() + count, filled_ - count);
        filled_ -= count;
        valid_ = valid_ > count ? valid_ - count : 0;
    }

    // One read; false at the end of the file or after a failed read.
    bool read_piece() {
        if (ended_ || read_fault_) return false;
        if (buffer_.size() < filled_ + piece_) buffer_.resize(filled_ + piece_);
        ssize_t n;
        do n = ::read(fd_, buffer_.data() + filled_, piece_);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            read_fault_ = os_error_text(errno);
            return false;
        }
        if (n == 0) {
            ended_ = true;
            if (valid_ < filled_) utf8_fault_ = true;  // the text ends inside a sequence
            return false;
        }
        filled_ += static_cast<std::size_t>(n);
        if (!utf8_fault_) check_utf8();
        return true;
    }

    // Takes whole valid sequences into the window; the last bytes of a piece may start a sequence that
    // the next piece completes.
    void check_utf8() {
        const char* bytes = buffer_.data();
        std::size_t i = valid_;
        while (i < filled_) {
            if (i + 8 <= filled_) {
                std::uint64_t word;
                std::memcpy(&word, bytes + i, 8);
                if ((word & 0x8080808080808080ULL) == 0) {
                    i += 8;
                    continue;
                }
            }
            if (static_cast<unsigned char>(bytes[i]) < 0x80) {
                ++i;
                continue;
            }
            if (std::size_t n = utf8::sequence_length(std::string_view(bytes + i, filled_ - i))) {
                i += n;
                continue;
            }
            if (filled_ - i >= 4) utf8_fault_ = true;
            break;
        }
        valid_ = i;
    }

    const int fd_;
    const std::size_t piece_;
    std::vector<char> buffer_;
    std::size_t filled_ = 0;  // bytes read into the buffer
    std::size_t valid_ = 0;   // of them, the whole sequences checked
    bool ended_ = false;
    bool utf8_fault_ = false;
    std::optional<std::string> read_fault_;
    json::LineCount dropped_;
};

// One step of the path: a member name, and for an indexed step the index text.
struct Step {
    std::string_view name;
    std::optional<std::string_view> index_text;
};

std::vector<Step> path_steps(std::string_view path) {
    std::vector<Step> steps;
    if (path.empty() || path == "$") return steps;
    if (path.substr(0, kRootPrefix.size()) == kRootPrefix) path.remove_prefix(kRootPrefix.size());
    for (;;) {
        const auto dot = path.find('.');
        const std::string_view step = path.substr(0, dot);
        const auto first_open = step.find('[');
        if (first_open == std::string_view::npos || step.find(']') == std::string_view::npos) {
            steps.push_back({step, std::nullopt});
        } else {
            std::string_view index_text = step.substr(first_open + 1);
            index_text = index_text.substr(0, index_text.find('['));  // a second "[..." is ignored
            while (!index_text.empty() && index_text.back() == ']') index_text.remove_suffix(1);
            steps.push_back({step.substr(0, first_open), index_text});
        }
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    return steps;
}

// Walks the path while the reader reads the document, and writes the rows of the value it names (each
// that passes the filter) after `rows_from` in `out`. Only one row is held as a DOM at a time. A key
// met again in an object names its last value, as in the DOM: whatever its earlier value gave is undone.
class PathQuery {
public:
    PathQuery(json::Reader& reader, const std::vector<Step>& steps, const JsonFilter& filter, std::string& out)
        : reader_(reader), steps_(steps), filter_(filter), out_(out), rows_from_(out.size()) {}

    // The value at the reader's place, inside `depth` containers, stands at `step` of the path.
    bool walk(std::size_t step, std::size_t depth) {
        if (step == steps_.size()) return take_rows(depth);
        const Step& at = steps_[step];
        if (reader_.peek() != '{') {
            failure = fmt::format("Key '{}' not found", at.name);
            return reader_.skip(depth);
        }
        bool empty = false, found = false;
        if (!reader_.open_object(depth, empty)) return false;
        for (bool more = !empty; more;) {
            key_.clear();
            if (!reader_.key(key_)) return false;
            if (key_ == at.name) {
                found = true;
                undo();
                if (!member(at, step, depth + 1)) return false;
            } else if (!reader_.skip(depth + 1)) {
                return false;
            }
            if (!reader_.next_member(more)) return false;
        }
        if (!found) failure = fmt::format("Key '{}' not found", at.name);
        return true;
    }

    std::optional<std::string> failure;  // why the path names no value
    std::size_t rows = 0;

private:
    // The value of the member that the step names.
    bool member(const Step& at, std::size_t step, std::size_t depth) {
        if (!at.index_text) return walk(step + 1, depth);
        const auto index = read_index(*at.index_text);
        if (!index) {
            failure = fmt::format("Invalid array index: {}", *at.index_text);
            return reader_.skip(depth);
        }
        const std::string out_of_bounds = fmt::format("Array index {} out of bounds", *index);
        if (reader_.peek() != '[') {
            failure = out_of_bounds;
            return reader_.skip(depth);
        }
        bool empty = false, hit = false;
        if (!reader_.open_array(depth, empty)) return false;
        std::uint64_t i = 0;
        for (bool more = !empty; more; ++i) {
            if (i == *index) {
                hit = true;
                if (!walk(step + 1, depth + 1)) return false;
            } else if (!reader_.skip(depth + 1)) {
                return false;
            }
            if (!reader_.next_element(more)) return false;
        }
        if (!hit) failure = out_of_bounds;
        return true;
    }

    bool take_rows(std::size_t depth) {
        if (reader_.peek() != '[') return take_row(depth);
        bool empty = false;
        if (!reader_.open_array(depth, empty)) return false;
        for (bool more = !empty; more;)
            if (!take_row(depth + 1) || !reader_.next_element(more)) return false;
        return true;
    }

    bool take_row(std::size_t depth) {
        Json value;
        if (!reader_.value(value, depth)) return false;
        Json row = wrap_value_object(std::move(value));
        if (!filter_.keeps(row)) return true;
        if (out_.capacity() - out_.size() < kRowRoom) large_text::make_room(out_, kRowRoom);
        if (rows > 0) out_ += ',';
        json::write_to(out_, row);
        ++rows;
        return true;
    }

    void undo() {
        out_.resize(rows_from_);
        rows = 0;
        failure.reset();
    }

    static constexpr std::size_t kRowRoom = std::size_t{1} << 20;

    json::Reader& reader_;
    const std::vector<Step>& steps_;
    const JsonFilter& filter_;
    std::string& out_;
    const std::size_t rows_from_;
    std::string key_;
};

}  // namespace

JsonFilter::JsonFilter(std::string_view filter) {
    const auto words = white_space::split(filter);
    if (words.size() < 3) return;
    std::string joined;
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (i > 2) joined += ' ';
        joined += words[i];
    }
    comparison_ = Comparison{std::string(words[0]), std::string(words[1]),
                             std::string(trim_char(trim_char(joined, '\''), '"'))};
}

bool JsonFilter::keeps(const Json& row) const {
    return !comparison_ || passes(row, comparison_->column, comparison_->op, comparison_->value_text);
}

Json wrap_value_object(Json value) {
    if (value.is_object()) return value;
    Json row = Json::object();
    row[std::string(kValueKey)] = std::move(value);
    return row;
}

ApiResponse json_query_in_pieces(JsonQueryRequest request, std::size_t piece) {
    std::size_t document_size = 0;
    ApiResponse response = run_blocking([&]() -> ApiResponse {
        log()->info("Querying JSON file: {}", request.file_path);
        struct stat facts {};
        if (::stat(request.file_path.c_str(), &facts) != 0) return ApiResponse::failure("JSON file does not exist");
        auto read_failure = [](const std::string& error) {
            auto message = fmt::format("Failed to read JSON file: {}", error);
            log()->error("{}", message);
            return ApiResponse::failure(std::move(message));
        };
        auto opened = fs::open_regular_for_reading(request.file_path);
        if (!opened) return read_failure(opened.error().text);
        const UniqueFd fd = std::move(*opened);
        if (::fstat(fd.get(), &facts) == 0) document_size = static_cast<std::size_t>(facts.st_size);

        // The rows are written straight into the envelope's text; room for as much as the file holds
        // costs address space only until it is written.
        std::string out = ApiResponse::success_head(document_size + 2);
        out += '[';
        FileText text(fd.get(), piece);
        const json::ParseOptions options;
        json::Reader reader(text, options);
        const std::vector<Step> steps = path_steps(request.path);
        const JsonFilter filter(request.filter.value_or(""));
        PathQuery query(reader, steps, filter, out);
        std::optional<json::ParseError> parse_error;
        if (!(reader.start() && query.walk(0, 0) && reader.finish())) parse_error = reader.error();
        if (auto fault = text.finish()) return read_failure(*fault);
        if (parse_error) {
            auto message = fmt::format("Failed to parse JSON: {}", parse_error->message);
            log()->error("{}", message);
            return ApiResponse::failure(std::move(message));
        }
        if (query.failure) {
            auto message = fmt::format("JSON path extraction failed: {}", *query.failure);
            log()->error("{}", message);
            return ApiResponse::failure(std::move(message));
        }
        out += ']';
        log()->info("JSON query completed, {} rows returned", query.rows);
        return ApiResponse::success_envelope_text(std::move(out));
    });
    // The rows' DOMs were many small blocks, all free now.
    if (document_size >= memory::kLargeWork) memory::release_free_heap();
    return response;
}

ApiResponse json_query(JsonQueryRequest request) { return json_query_in_pieces(std::move(request), kPiece); }

}  // namespace tamrik::database_service
