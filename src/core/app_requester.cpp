#include "core/app_requester.hpp"

#include "core/dispatcher.hpp"
#include "support/text/ascii.hpp"

namespace tamrik::app_scheme {

std::optional<std::string> header_field(const window_shell::UriRequest& request, std::string_view name) {
    std::optional<std::string> value;
    for (const auto& [field, text] : request.headers) {
        if (!ascii::equal_nocase(field, name)) continue;
        if (!value) {
            value = text;
        } else {
            *value += ", ";
            *value += text;
        }
    }
    return value;
}

bool asked_by_app_document(const window_shell::UriRequest& request) {
    const auto origin = header_field(request, "Origin");
    if (origin && *origin != kAppOrigin) return false;
    const auto referer = header_field(request, "Referer");
    if (referer && !is_app_origin(*referer)) return false;
    return true;
}

}  // namespace tamrik::app_scheme
