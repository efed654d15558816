/*
 * Loads the app bundle that lies behind an executable image, working backwards from the end of the
 * file. The header window tells where the bundle ends, the fixed-size trailer before that point
 * gives the signature and payload length, and the payload lies just before the trailer. The
 * signature is checked before anything is unpacked, and the config is then parsed out of the
 * unpacked assets. Each step hands on its result or a failure, and the first failure ends the
 * load. app_bundle keeps the outcome of a single load for the whole process.
 */
#include "core/overlay_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/bundle_format.hpp"
#include "core/bundle_signature.hpp"
#include "core/logging.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik::overlay_loader {
namespace {

using Kind = BundleError::Kind;
using bundle_format::little_endian;
namespace format = bundle_format;

BundleError read_failed(std::string detail) { return {Kind::ReadFailed, std::move(detail)}; }

// Reads exactly size bytes at offset; the failure's text is an OS error or the end-of-file text. A positioned
// read needs no seek of its own, so no "seek ..." failure is left to report.
std::optional<std::string> read_exactly(int fd, std::uint64_t offset, std::string& out, std::size_t size,
                                        std::string_view what) {
    auto bytes = fd_io::read_at(fd, offset, size);
    if (!bytes) return fmt::format("read {}: {}", what, bytes.error().text);
    // A short read means the file ended early; out is left untouched on failure.
    if (bytes->size() < size) return fmt::format("read {}: unexpected end of file", what);
    out = std::move(*bytes);
    return std::nullopt;
}

}  // namespace

// Follows the PE headers to the certificate table's entry, checking bounds before each read. With
// e = 128 in a PE32+ file, the magic is at 152, the directories start at d = 264, their count is
// at 260, and the fifth entry holds its offset at 296 and its size at 300. Files without the "MZ"
// mark, such as ELF ones, end at size.
std::variant<std::uint64_t, std::string> bundle_end_offset(std::string_view header, std::uint64_t size) {
    const std::uint64_t h = header.size();
    if (h < 2 || header.substr(0, 2) != "MZ") return size;
    // header holds the first min(size, 4096) bytes, so a file of 64 bytes or more has the field at
    // 60 within reach.
    if (size < 64) return std::string("no PE offset");
    const std::uint64_t e = little_endian(header, 60, 4);
    if (e + 4 > h || header.substr(e, 4) != std::string_view("PE\0\0", 4)) return std::string("no PE signature");
    if (e + 26 > h) return std::string("no optional header");
    const auto magic = little_endian(header, e + 24, 2);
    std::uint64_t d = 0;
    // Up to the directories, PE32 headers are 16 bytes shorter than PE32+ ones.
    if (magic == 0x10B) d = e + 120;
    else if (magic == 0x20B) d = e + 136;
    else return std::string("unknown optional header");
    if (d > h) return std::string("no data directories");
    const auto directories = little_endian(header, d - 4, 4);
    if (directories < 5) return size;
    // The fifth directory is the certificate table (the Authenticode signature).
    if (d + 36 > h) return std::string("no security directory");
    const std::uint64_t offset = little_endian(header, d + 32, 4);
    if (d + 40 > h) return std::string("no security directory");
    const std::uint64_t table_size = little_endian(header, d + 36, 4);
    if (table_size == 0) return size;
    // Both fields are 32 bits wide, so the 64-bit sum cannot wrap.
    if (offset + table_size != size) return std::string("the Authenticode signature is not at the end of the file");
    return offset;
}

std::variant<TrailerFields, BundleError> read_bundle_trailer(std::string_view trailer, std::uint64_t end) {
    const auto magic = trailer.substr(format::kMagicOffset, 8);
    if (magic == format::kSignedMagic) {
        const auto length = little_endian(trailer, format::kLengthOffset, 8);
        // The caller must ensure that end is at least kTrailerSize, or the subtraction would wrap.
        // With end = 1000 and an 80-byte trailer, lengths 1 to 920 pass.
        if (length < 1 || length > end - format::kTrailerSize)
            return BundleError{Kind::NoPayload, fmt::format("invalid payload length {}", length)};
        return TrailerFields{std::string(trailer.substr(0, format::kSignatureSize)), length};
    }
    // An unsigned trailer is told apart from a missing one, so the message names the real cause.
    if (magic == format::kUnsignedMagic) return BundleError{Kind::InvalidSignature, "the app payload is not signed"};
    return BundleError{Kind::NoPayload, "trailer magic not found (shell has no payload attached)"};
}

std::variant<AppBundle, BundleError> load_bundle_from(const std::filesystem::path& path) {
    return load_bundle_from(path, bundle_signature::builtin_key_text());
}

std::variant<PayloadPlace, BundleError> find_payload(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return read_failed("metadata: " + last_os_error_text());
    const auto size = static_cast<std::uint64_t>(info.st_size);

    std::string header;
    if (auto fault = read_exactly(fd, 0, header, std::min<std::uint64_t>(size, format::kHeaderWindow), "headers"))
        return read_failed(*fault);
    auto end_or_reason = bundle_end_offset(header, size);
    if (auto* reason = std::get_if<std::string>(&end_or_reason)) return read_failed("invalid Windows header: " + *reason);
    const std::uint64_t end = std::get<std::uint64_t>(end_or_reason);
    // Guards the unsigned subtractions below and in read_bundle_trailer.
    if (end < format::kTrailerSize) return BundleError{Kind::NoPayload, "executable smaller than trailer"};

    std::string trailer;
    if (auto fault = read_exactly(fd, end - format::kTrailerSize, trailer, format::kTrailerSize, "trailer"))
        return read_failed(*fault);
    auto fields = read_bundle_trailer(trailer, end);
    if (auto* error = std::get_if<BundleError>(&fields)) return std::move(*error);
    auto& [signature, length] = std::get<TrailerFields>(fields);
    // The length check in read_bundle_trailer keeps this from wrapping: end = 1000, an 80-byte
    // trailer and length = 300 give offset 620, and bytes 0 to 619 are the image.
    return PayloadPlace{end - format::kTrailerSize - length, length, std::move(signature)};
}

Result<UniqueFd> open_bundle_file(const std::filesystem::path& path) { return fs::open_regular_for_reading(path.string()); }

// The shell's own executable is opened as it is: its load reports each step's failure in turn (a folder
// fails at reading its headers). Only the bundle tool, given any path, takes regular files alone.
std::variant<AppBundle, BundleError> load_bundle_from(const std::filesystem::path& path, std::string_view key_text) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return read_failed("open exe: " + last_os_error_text());
    return load_bundle_from(file.get(), key_text);
}

std::variant<AppBundle, BundleError> load_bundle_from(int fd, std::string_view key_text) {
    auto found = find_payload(fd);
    if (auto* error = std::get_if<BundleError>(&found)) return std::move(*error);
    const auto& [offset, length, signature] = std::get<PayloadPlace>(found);

    std::string payload;
    if (auto fault = read_exactly(fd, offset, payload, length, "payload")) return read_failed(*fault);

    auto key = bundle_signature::decode_verifying_key(key_text);
    if (auto* error = std::get_if<BundleError>(&key)) return std::move(*error);
    // Unpacking comes after this check, so the archive code sees only bytes the key has signed.
    if (auto error = bundle_signature::verify_bundle_signature(payload, signature, std::get<bundle_signature::VerifyingKey>(key)))
        return std::move(*error);

    auto assets = bundle_archive::unpack_payload(payload);
    payload = std::string();  // the assets hold their own copies from here on
    if (auto* error = std::get_if<BundleError>(&assets)) return std::move(*error);
    auto& map = std::get<bundle_archive::AssetMap>(assets);
    const auto config_entry = map.find("app-config.json");
    if (config_entry == map.end()) return BundleError{Kind::MissingConfig, {}};
    // config_entry points into map, so the parse comes before map is moved into the bundle.
    auto config = parse_app_config(config_entry->second);
    if (auto* message = std::get_if<std::string>(&config)) return BundleError{Kind::InvalidConfig, std::move(*message)};

    AppBundle bundle{std::move(map), std::move(std::get<AppConfig>(config))};
    logging::target("overlay_loader")
        ->info("Overlay loaded: {} assets, title='{}'", bundle.assets.size(), bundle.config.title);
    return bundle;
}

std::variant<AppBundle, BundleError> load_app_bundle() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return read_failed("current_exe: " + os_error_text(ec));
    return load_bundle_from(exe);
}

const BundleState& app_bundle() {
    // A function-local static: the first caller loads, callers meanwhile wait, later ones read freely.
    static const BundleState state = [] {
        auto loaded = load_app_bundle();
        if (auto* bundle = std::get_if<AppBundle>(&loaded)) return BundleState(std::move(*bundle));
        // The failure's text is kept as the state too, so app_bundle does not retry a failed load.
        return BundleState(std::get<BundleError>(loaded).message());
    }();
    return state;
}

}  // namespace tamrik::overlay_loader
