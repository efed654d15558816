// The one way the settings file is changed: load, change in memory, save, all under the process-wide
// storage lock, so that two writers of this process never lose each other's update, and under an
// advisory lock on the lock file beside the settings file, so that two shells never do either.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "secrets/encrypted_storage.hpp"

namespace tamrik::encrypted_storage {

// "secure_storage.enc.lock": the file whose lock every shell of the user takes to change the settings.
inline constexpr std::string_view kLockFileSuffix = ".lock";
// How long a change waits for another shell's: its load and save take milliseconds.
inline constexpr std::chrono::milliseconds kLockWaitLimit = std::chrono::seconds(10);

// A load or save failure ends the change with its text and leaves the file as it was.
Status change_storage(const std::function<void(SecureStorage&)>& change);

namespace testing {
// A shorter wait for another shell's lock, so that tests need not hold it for the whole limit.
void set_lock_wait_limit(std::chrono::milliseconds limit);
}  // namespace testing

}  // namespace tamrik::encrypted_storage
