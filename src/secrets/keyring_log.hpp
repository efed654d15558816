// The logger target of the secret-storage commands.
#pragma once

#include "core/logging.hpp"

namespace tamrik::keyring_service {

inline const std::shared_ptr<spdlog::logger>& keyring_log() {
    static const auto log = logging::target("keyring_service");
    return log;
}

}  // namespace tamrik::keyring_service
