// The app bundle appended to the shell's own executable: finding it behind the image, checking its
// signature, unpacking it, and the process-wide, once-only accessor app_bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_config.hpp"
#include "core/bundle_archive.hpp"
#include "core/bundle_error.hpp"
#include "support/expected.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik::overlay_loader {

struct AppBundle {
    bundle_archive::AssetMap assets;  // every regular file, "app-config.json" and "icon.png" included
    AppConfig config;
};

// The loaded bundle, or the whole message of the failed load.
using BundleState = std::variant<AppBundle, std::string>;

// Loaded from this process's executable on the first call, from any thread; every later call returns the
// same state, whatever happens to the file meanwhile.
const BundleState& app_bundle();

// One load from the running executable (the target of /proc/self/exe).
std::variant<AppBundle, BundleError> load_app_bundle();

// Where a bundle lies in an open file: the payload's offset and length, and the trailer's signature. The
// executable image is the bytes before the payload.
struct PayloadPlace {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string signature;  // 64 bytes
};
// Finds the bundle behind the image, reading no more than the header window and the trailer.
std::variant<PayloadPlace, BundleError> find_payload(int fd);

// Opens a file to load a bundle from: a regular file (or a link to one) only, never waiting on a pipe.
// Failure: the system's text, or what the file is instead.
Result<UniqueFd> open_bundle_file(const std::filesystem::path& path);

// One load from the file at path, checked against the verifying key text (the built-in key by default).
std::variant<AppBundle, BundleError> load_bundle_from(const std::filesystem::path& path);
std::variant<AppBundle, BundleError> load_bundle_from(const std::filesystem::path& path, std::string_view key_text);
// The same from a file already open (read with pread: its offset stays where it was).
std::variant<AppBundle, BundleError> load_bundle_from(int fd, std::string_view key_text);

// Where the trailer ends, given the first min(size, 4096) bytes and the file size: size itself, except for a
// Windows (PE) executable whose Authenticode table follows the bundle. Failure: the reason of the check.
std::variant<std::uint64_t, std::string> bundle_end_offset(std::string_view header, std::uint64_t size);

struct TrailerFields {
    std::string signature;  // 64 bytes
    std::uint64_t payload_length = 0;
};
// Checks the 80 trailer bytes for a file whose trailer ends at end.
std::variant<TrailerFields, BundleError> read_bundle_trailer(std::string_view trailer, std::uint64_t end);

}  // namespace tamrik::overlay_loader
