// The one way the settings file is changed: load, change in memory, save, all under the process-wide
// storage lock, so that two writers of this process never lose each other's update.
#pragma once

#include <functional>

#include "secrets/encrypted_storage.hpp"

namespace tamrik::encrypted_storage {

// A load or save failure ends the change with its text and leaves the file as it was.
Status change_storage(const std::function<void(SecureStorage&)>& change);

}  // namespace tamrik::encrypted_storage
