#include "core/types.hpp"

#include "support/memory/huge_pages.hpp"
#include "support/text/time_text.hpp"

namespace tamrik {
namespace {

constexpr std::string_view kSuccessHead = "{\"success\":true,\"data\":";
constexpr std::string_view kFailureHead = "{\"success\":false,\"data\":";
// Room for the error and the timestamp after the data, and for the one byte the window shell puts in
// front of the text, so that neither makes the text move.
constexpr std::size_t kTailRoom = 96;

}  // namespace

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

ApiResponse ApiResponse::success_json_text(std::string json_text) {
    ApiResponse r = make(true, nullptr, std::nullopt);
    r.data_text = std::move(json_text);
    return r;
}

std::string ApiResponse::success_head(std::size_t data_size) {
    std::string text;
    memory::reserve_large(text, kSuccessHead.size() + data_size + kTailRoom);
    text += kSuccessHead;
    return text;
}

ApiResponse ApiResponse::success_envelope_text(std::string head_and_data) {
    ApiResponse r = success_json_text(std::move(head_and_data));
    r.data_text_has_head = true;
    return r;
}

std::string ApiResponse::to_json() && {
    if (data_text.empty()) {
        std::string out = static_cast<const ApiResponse&>(*this).to_json();
        data = nullptr;  // written out: a large payload is not held twice longer than needed
        return out;
    }
    if (data_text_has_head) {
        std::string out = std::move(data_text);
        write_tail(out);
        return out;
    }
    std::string out = std::move(data_text);
    out.insert(0, success ? kSuccessHead : kFailureHead);
    write_tail(out);
    return out;
}

std::string ApiResponse::to_json() const& {
    std::string out;
    // A text payload (a file's content, its Base64) is most of the envelope: room for it up front saves
    // copying it again as the text grows.
    const std::size_t text_size =
        data_text.empty() ? (data.is_string() ? data.get_ref<const std::string&>().size() : 0) : data_text.size();
    memory::reserve_large(out, kTailRoom + text_size + text_size / 16);
    out += success ? kSuccessHead : kFailureHead;
    if (data_text.empty()) json::write_to(out, data);
    else if (data_text_has_head) out.append(data_text, kSuccessHead.size());
    else out += data_text;
    write_tail(out);
    return out;
}

void ApiResponse::write_tail(std::string& out) const {
    out += ",\"error\":";
    if (error) json::write_string_to(out, *error);
    else out += "null";
    out += ",\"timestamp\":\"";
    out += time_text::rfc3339(seconds, nanoseconds);
    out += "\"}";
}

std::string serialize_string_response(const ApiResponse& r) { return r.to_json(); }
std::string serialize_bool_response(const ApiResponse& r) { return r.to_json(); }
std::string serialize_unit_response(const ApiResponse& r) { return r.to_json(); }
std::string serialize_string_list_response(const ApiResponse& r) { return r.to_json(); }
std::string serialize_optional_string_response(const ApiResponse& r) { return r.to_json(); }

ApiResponse run_blocking(const std::function<ApiResponse()>& work) { return work(); }

}  // namespace tamrik
