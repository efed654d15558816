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
    // Each field on its own: a field sent twice could otherwise hide a foreign document behind the app's
    // name at the front of the joined list.
    for (const auto& [field, text] : request.headers) {
        if (ascii::equal_nocase(field, "Origin") && text != kAppOrigin) return false;
        if (ascii::equal_nocase(field, "Referer") && !is_app_origin(text)) return false;
    }
    return true;
}

}  // namespace tamrik::app_scheme
