// Pieces of URLs written by the shell: form-encoded query pairs and percent-encoded path segments.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrik::url_text {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+", every other
// byte "%XX".
std::string form_encode(std::string_view text);
// "k=v&k2=v2" with keys and values form-encoded.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);
// One path segment: only the unreserved characters of RFC 3986 stay, every other byte "%XX" (so "/",
// "?" and "#" cannot leave the segment).
std::string path_segment(std::string_view text);

}  // namespace tamrik::url_text
