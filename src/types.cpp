/*
 * Builds the API's answer and writes it as JSON text. make stamps the answer with the current
 * time, and to_json writes that stored time, so repeated calls give the same timestamp. The
 * serialize functions all come down to to_json, and run_blocking calls the work on the caller's
 * own thread.
 */
#include "types.hpp"

#include "support/huge_pages.hpp"
#include "support/time_text.hpp"

namespace tamrik {

ApiResponse ApiResponse::make(bool success, Json data, std::optional<std::string> error) {
    ApiResponse r;
    r.success = success;
    r.data = std::move(data);
    r.error = std::move(error);
    timespec ts = time_text::now();
    r.seconds = ts.tv_sec;
    r.nanoseconds = static_cast<std::uint32_t>(ts.tv_nsec);
    return r;
}

std::string ApiResponse::to_json() const {
    std::string out;
    // A text payload (a file's content, its Base64) is most of the envelope: room for it up front saves
    // copying it again as the text grows.
    const std::size_t text_size = data.is_string() ? data.get_ref<const std::string&>().size() : 0;
    // A text of 1600 bytes reserves 96 + 1600 + 100 = 1796; if escaping needs more, the string
    // simply grows.
    out.reserve(96 + text_size + text_size / 16);
    // Has to follow reserve, which settles the buffer's address.
    memory::advise_huge_pages(out.data(), out.capacity());
    out += success ? "{\"success\":true,\"data\":" : "{\"success\":false,\"data\":";
    json::write_to(out, data);
    out += ",\"error\":";
    if (error) json::write_string_to(out, *error);
    else out += "null";
    out += ",\"timestamp\":\"";
    out += time_text::rfc3339(seconds, nanoseconds);
    out += "\"}";
    return out;
}

std::string serialize_string_response(const ApiResponse& r) { return r.to_json(); }
std::string serialize_bool_response(const ApiResponse& r) { return r.to_json(); }
std::string serialize_unit_response(const ApiResponse& r) { return r.to_json(); }
std::string serialize_string_list_response(const ApiResponse& r) { return r.to_json(); }
std::string serialize_optional_string_response(const ApiResponse& r) { return r.to_json(); }

ApiResponse run_blocking(const std::function<ApiResponse()>& work) { return work(); }

}  // namespace tamrik
