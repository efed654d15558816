// The response envelope every command answers with, its serialisers, and the blocking-work helper.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json/json.hpp"
#include "support/json/record.hpp"

namespace tamrik {

struct ApiResponse {
    bool success = false;
    Json data;                         // null when absent
    // The data as JSON text already written, in place of `data`: large results (rows of a database) skip
    // building a DOM only to write it out again. Empty when `data` holds the payload.
    std::string data_text;
    // data_text already begins with the envelope's head (see success_head): the payload was written
    // straight into the envelope's own text.
    bool data_text_has_head = false;
    std::optional<std::string> error;  // none on success
    std::int64_t seconds = 0;          // timestamp, UTC
    std::uint32_t nanoseconds = 0;

    // Builds a success envelope with the payload encoded as its record or value; the clock is read now.
    template <typename T>
    static ApiResponse success_with(const T& payload) {
        return make(true, record::encode(payload), std::nullopt);
    }
    static ApiResponse success_json(Json payload) { return make(true, std::move(payload), std::nullopt); }
    // Success whose data is the given JSON text (one complete value, written by the caller).
    static ApiResponse success_json_text(std::string json_text);
    // For payloads of many megabytes: the envelope's text up to its data, with room reserved for
    // `data_size` more bytes. The command appends the data's JSON text and hands the whole back to
    // success_envelope_text; the payload is then written once, into the text the page receives.
    static std::string success_head(std::size_t data_size);
    static ApiResponse success_envelope_text(std::string head_and_data);
    // Success of a command whose payload kind is none: data null.
    static ApiResponse success_unit() { return make(true, nullptr, std::nullopt); }
    static ApiResponse failure(std::string message) { return make(false, nullptr, std::move(message)); }

    // The compact JSON text; keys success, data, error, timestamp in that order. Writing cannot fail:
    // values JSON cannot hold (non-finite numbers) are written as null.
    std::string to_json() const&;
    // The same, reusing the buffer of data_text (a result of many megabytes is not copied again).
    std::string to_json() &&;

private:
    void write_tail(std::string& out) const;  // the error and the timestamp, and the closing brace
    static ApiResponse make(bool success, Json data, std::optional<std::string> error);
};

// The serialisers by payload kind. All write the same envelope form; they exist so a command states what
// its data is.
std::string serialize_string_response(const ApiResponse& response);
std::string serialize_bool_response(const ApiResponse& response);
std::string serialize_unit_response(const ApiResponse& response);
std::string serialize_string_list_response(const ApiResponse& response);
std::string serialize_optional_string_response(const ApiResponse& response);

// Runs synchronous work that owns its inputs and builds its own envelope. Command tasks already run on
// the growing blocking pool (see task_pool), so the work runs on the calling task's thread: a slow body
// never holds a worker that a fast command needs. The work's envelope is given back unchanged.
ApiResponse run_blocking(const std::function<ApiResponse()>& work);

}  // namespace tamrik
