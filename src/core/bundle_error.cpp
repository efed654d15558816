/*
 * Turns a bundle failure into a single line of text, a fixed phrase for its category followed by
 * the detail, which the missing-config message leaves out.
 */
#include "core/bundle_error.hpp"

namespace tamrik {

std::string BundleError::message() const {
    switch (kind) {
        case Kind::NoPayload: return "No payload found: " + detail;
        case Kind::InvalidSignature: return "Invalid app signature: " + detail;
        case Kind::ReadFailed: return "Failed to read overlay: " + detail;
        case Kind::DecompressFailed: return "Failed to decompress payload: " + detail;
        case Kind::MissingConfig: return "Payload missing app-config.json";
        case Kind::InvalidConfig: return "Invalid app-config.json: " + detail;
    }
    // Reached only when kind holds a value outside the enumerators.
    return detail;
}

}  // namespace tamrik
