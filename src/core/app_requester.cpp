#include "core/app_requester.hpp"

#include "core/dispatcher.hpp"

namespace tamrik::app_scheme {

bool asked_by_app_document(const window_shell::UriRequest& request) {
    if (request.origin && *request.origin != kAppOrigin) return false;
    if (request.referer && !is_app_origin(*request.referer)) return false;
    return true;
}

}  // namespace tamrik::app_scheme
