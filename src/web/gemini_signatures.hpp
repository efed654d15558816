// The process-wide cache of the thought signatures that the model attaches to its function calls. The
// page sends a conversation back without them; they are put back into the model's function-call turn
// before it is posted again, so the page never has to handle them.
#pragma once

#include <string>
#include <string_view>

#include "support/json/json.hpp"

namespace tamrik::gemini_service {

inline constexpr std::size_t kThoughtSignatureCapacity = 256;
// Sent in a function-call turn whose signature is not cached.
inline constexpr std::string_view kFallbackThoughtSignature = "famd_rvcoskj_aknooupdq_lzbjjtpts";

// The call's name, one NUL, then its arguments as compact JSON in the order they were read ("null" when
// there are none): the page's copy matches only when it returns the call unchanged.
std::string thought_signature_key(std::string_view name, const Json& args);

// Stores the signature of a call; a new key when the cache is full empties the cache first.
void remember_thought_signature(std::string_view name, const Json& args, std::string signature);

// The contents with a signature added to the first function-call part of every model turn that lacks
// one: the cached signature of that call, else the fallback. Other turns and parts stay as they are.
Json restore_thought_signatures(Json contents);

}  // namespace tamrik::gemini_service
