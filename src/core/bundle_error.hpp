// The failure of one load of the app bundle: a category and a detail text, shown as one message.
#pragma once

#include <string>

namespace tamrik {

struct BundleError {
    enum class Kind { NoPayload, InvalidSignature, ReadFailed, DecompressFailed, MissingConfig, InvalidConfig };
    Kind kind;
    std::string detail;  // unused by MissingConfig

    // The category's text with the detail in place, e.g. "No payload found: executable smaller than trailer".
    std::string message() const;
};

}  // namespace tamrik
