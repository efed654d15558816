// The page's secret-storage commands. The Gemini and Pexels API keys live in the desktop's Secret Service
// (service "tamrik_app"), in the settings file only where no Secret Service can be reached. The getters are
// also awaited by the web-service commands, which read a key afresh before each request.
#pragma once

#include <string>
#include <string_view>

#include "core/types.hpp"
#include "support/json/record.hpp"

namespace tamrik::keyring_service {

inline constexpr std::string_view kKeyringServiceName = "tamrik_app";

struct KeyringSetRequest {
    std::string api_key;
};

// ---- API keys ----

// Success: the key exactly as stored. Failure: "No API key found" when none is stored anywhere, or the
// store's error. Never a rejection.
ApiResponse keyring_get_gemini_key();
ApiResponse keyring_set_gemini_key(const KeyringSetRequest& request);
ApiResponse keyring_delete_gemini_key();
ApiResponse keyring_has_gemini_key();

// The same for the Pexels key ("No Pexels API key found").
ApiResponse keyring_get_pexels_key();
ApiResponse keyring_set_pexels_key(const KeyringSetRequest& request);
ApiResponse keyring_delete_pexels_key();
ApiResponse keyring_has_pexels_key();

}  // namespace tamrik::keyring_service

TAMRIK_RECORD(tamrik::keyring_service::KeyringSetRequest, api_key);
