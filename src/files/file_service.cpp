/*
 * Carries out the file commands by turning paths and text into file-system calls and their outcome
 * into an ApiResponse, so failures come back as response text. The path's extension decides
 * whether content travels as Base64, unless a write names its encoding; reading and writing share
 * that test and must keep agreeing on it. Listing covers one folder and stops at its first error,
 * while searching walks a tree and passes over what it cannot read. A move that cannot rename
 * falls back to copying the file and then deleting the source.
 */
#include "files/file_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "core/list_reply.hpp"
#include "core/logging.hpp"
#include "support/io/dir_reader.hpp"
#include "support/io/file_replace.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/json/json.hpp"
#include "support/text/base64.hpp"
#include "support/text/debug_text.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::file_service {
namespace {

// Entries are lower-case and have no dot, because is_binary_extension compares them whole with a
// lower-cased extension. The array's size must follow the list: 47 with one more entry does not
// compile, and too large a number leaves empty entries at the end.
constexpr std::array<std::string_view, 47> kBinaryExtensions = {
    // images
    "jpg", "jpeg", "png", "gif", "webp", "bmp", "tif", "tiff", "ico", "avif",
    // documents
    "pdf", "doc", "docx", "xls", "xlsx", "xlsm", "xlsb", "ppt", "pptx", "odt", "ods", "odp",
    // archives
    "zip", "rar", "7z", "tar", "gz",
    // audio
    "mp3", "wav", "flac", "ogg", "oga", "opus", "m4a", "aac", "wma", "mid", "midi",
    // video
    "mp4", "avi", "mov", "mkv", "webm",
    // programs and raw data
    "exe", "dll", "so", "bin",
};

constexpr std::string_view kBase64Encoding = "base64";
// A multiple of 3, so that the Base64 of the pieces joins into the Base64 of the whole.
// Small enough that a piece and its Base64 stay in the core's cache between reading and encoding.
constexpr std::size_t kReadPiece = 3 << 16;
// Base64 turns three bytes into four characters, so a full piece of 196608 bytes becomes 262144
// characters without padding. Another size would put = signs inside the joined text.
static_assert(kReadPiece % 3 == 0);
constexpr std::string_view kDataUrlPrefix = "data:";
constexpr std::string_view kDataUrlContent =
    "Content starts with 'data:': pass only the base64 after the comma, e.g. dataUrl.split(',')[1]";
constexpr std::string_view kInvalidBase64 =
    "Content is not valid base64: standard alphabet, with its = padding, no spaces or line breaks";
constexpr std::string_view kCopyFolderRefused = "file_copy only supports files, not directories";
constexpr std::string_view kMoveFolderRefused = "Cannot move directory across devices";

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("file_service");
    return log;
}

FileInfo make_info(std::string_view name, const std::string& path, const struct stat& st, bool is_dir) {
    return FileInfo{utf8::lossy(name), utf8::lossy(path), static_cast<std::uint64_t>(st.st_size), is_dir,
                    fs::modified_time(st)};
}

// The folder file_list shows when none is given: the current folder, else the home folder, else ".".
std::string default_folder() {
    std::string buffer(4096, '\0');
    // ERANGE means that the path did not fit, so the buffer doubles, first from 4096 to 8192.
    // Another error empties the buffer, which sends the search on to HOME.
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) {
            buffer.clear();
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (!buffer.empty()) return std::string(buffer.c_str());
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::string records(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // The strings of entry lie inside records, so pw_dir has to be copied into the returned string
    // before records is destroyed.
    if (::getpwuid_r(::getuid(), &entry, records.data(), records.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return ".";
}

// The sorted entries of one folder, or the error that stopped the listing.
Result<std::vector<FileInfo>> list_folder(const std::string& folder) {
    fs::DirReader dir(folder);
    std::vector<FileInfo> entries;
    while (const dirent* entry = dir.next()) {
        struct stat st;
        // Links are not followed, so a link to a folder is listed with is_dir false. One entry
        // that cannot be examined, perhaps because it was just deleted, fails the whole listing.
        if (::fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Failure{last_os_error_text()};
        entries.push_back(make_info(entry->d_name, fs::join(folder, entry->d_name), st, S_ISDIR(st.st_mode)));
    }
    // next() gives null on an error as well as at the end, so this check tells a broken listing
    // from a complete one.
    if (dir.error()) return *dir.error();
    // Names compare byte by byte: "Zoo" comes before "apple", and "10" before "9".
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return entries;
}

// The filter must already be lower-case, as file_find makes it; only the path's extension is
// lowered here. A path without an extension matches no filter.
bool matches_filter(std::string_view path, const std::vector<std::string>& filter) {
    auto ext = fs::extension(path);
    if (!ext) return false;
    std::string lowered = unicode_case::to_lower(*ext);
    return std::find(filter.begin(), filter.end(), lowered) != filter.end();
}

// Hands over the regular files of the tree in walk order, one by one as they are found; only a failure
// to open the top folder is an error.
Status find_files(const std::string& top, const std::optional<std::vector<std::string>>& filter,
                  const std::function<void(const FileInfo&)>& found) {
    // A stack of paths replaces recursion. A folder's own files are handed over before its
    // subfolders are entered, and the subfolder found last is walked first.
    std::vector<std::string> pending{top};
    bool first = true;
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        fs::DirReader dir(folder);
        if (!dir.is_open()) {
            // While first is still true, the folder that failed is the top one; a subfolder that
            // cannot be opened is passed over silently.
            if (first) return *dir.error();
            continue;
        }
        first = false;
        // A read error ends this folder like its end does.
        while (const dirent* entry = dir.next()) {
            std::string_view name = entry->d_name;
            auto type = fs::entry_type(dir.fd(), entry);
            if (!type) continue;
            std::string path = fs::join(folder, name);
            // A link to a folder has the type DT_LNK, not DT_DIR, so it is not queued. A link that
            // points back up the tree therefore cannot send the walk round in circles.
            if (*type == DT_DIR) {
                pending.push_back(std::move(path));
                continue;
            }
            if (filter && !matches_filter(path, *filter)) continue;
            struct stat st;
            // Links are followed here: a link to a regular file is handed over under the link's
            // own name, with its target's size and time. Links to folders fail S_ISREG, and
            // dangling links fail the call.
            int flags = *type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
            if (::fstatat(dir.fd(), entry->d_name, &st, flags) != 0 || !S_ISREG(st.st_mode)) continue;
            found(make_info(name, path, st, false));
        }
    }
    return std::nullopt;
}

}  // namespace

bool is_binary_extension(std::string_view path) {
    auto ext = fs::extension(path);
    // An empty extension counts as text. "PHOTO.JPG" is lowered to "jpg" and counts as binary,
    // whatever the file holds.
    if (!ext || ext->empty()) return false;
    std::string lowered = unicode_case::to_lower(*ext);
    return std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), lowered) != kBinaryExtensions.end();
}

DecodedContent decode_base64_content(std::string_view content) {
    // Tested before decoding, so that a pasted data URL gets the hint about the comma and not the
    // general message. Callers tell success from failure by whether bytes is set.
    if (content.substr(0, kDataUrlPrefix.size()) == kDataUrlPrefix) return {std::nullopt, std::string(kDataUrlContent)};
    auto bytes = base64::decode(content);
    if (!bytes) return {std::nullopt, std::string(kInvalidBase64)};
    return {std::move(bytes), {}};
}

// ---- reading and writing ----

ApiResponse file_read(const std::string& path) {
    logger()->info("Reading file: {}", path);
    if (is_binary_extension(path)) {
        // Encoded piece by piece as it is read, straight into the envelope's text: the Base64 is written
        // once, where the page will read it, and needs no escaping.
        std::string envelope = ApiResponse::success_head(0);
        std::size_t head = 0;
        auto read = fs::read_file_pieces(
            path, kReadPiece,
            [&](std::uint64_t size) {
                // This must run before the first piece is appended, since it starts the envelope
                // afresh. The 2 is for the quotes: a file of 10 bytes needs 16 characters of
                // Base64, so 18 are asked for.
                envelope = ApiResponse::success_head(base64::encoded_length(static_cast<std::size_t>(size)) + 2);
                envelope += '"';
                head = envelope.size();
            },
            [&](std::string_view piece) { base64::encode_append(envelope, piece); });
        if (!read) {
            logger()->error("Error reading binary file {}: {}", path, read.error().text);
            return ApiResponse::failure("Error reading binary file: " + read.error().text);
        }
        logger()->info("Binary file read successfully: {} bytes -> {} base64 chars", *read, envelope.size() - head);
        envelope += '"';
        return ApiResponse::success_envelope_text(std::move(envelope));
    }
    auto read = fs::read_file(path);
    // Bytes that are not UTF-8 cannot go into JSON text. Turning them into a failed read lets both
    // kinds of failure leave through the branch below.
    if (read && !utf8::is_valid(*read)) read = Failure{std::string(fs::kNotUtf8)};
    if (!read) {
        logger()->error("Error reading text file {}: {}", path, read.error().text);
        return ApiResponse::failure("Error reading text file: " + read.error().text);
    }
    logger()->info("Text file read successfully: {} bytes", read->size());
    // Escaped straight into the envelope's text, not into a JSON value first.
    std::string envelope = ApiResponse::success_head(read->size() + read->size() / 16 + 2);
    // Escaping can lengthen the text, so the size asked for includes a sixteenth extra and two
    // quotes: 1600 bytes give 1600 + 100 + 2 = 1702.
    json::write_string_to(envelope, *read);
    return ApiResponse::success_envelope_text(std::move(envelope));
}

ApiResponse file_write(const std::string& path, const std::string& content, const std::optional<std::string>& encoding) {
    logger()->info("Writing to file: {}", path);
    std::string decoded;
    bool as_base64 = false;
    // A given encoding overrides the extension: "base64" decodes the content even for notes.txt.
    // Without one, photo.png is decoded and notes.txt is written as it stands.
    if (encoding) {
        if (*encoding != kBase64Encoding)
            return ApiResponse::failure("Unsupported encoding '" + *encoding + "': the only value is 'base64'");
        as_base64 = true;
    } else {
        as_base64 = is_binary_extension(path);
    }
    if (as_base64) {
        auto result = decode_base64_content(content);
        // Bad Base64 is refused here, before a folder is made or the file is touched.
        if (!result.bytes) return ApiResponse::failure(result.error);
        decoded = std::move(*result.bytes);
    }
    // The view saves a copy of the content. It points into decoded or content, so neither may
    // change before replace_file returns.
    const std::string_view bytes = as_base64 ? std::string_view(decoded) : std::string_view(content);

    if (auto folder = fs::parent(path)) {
        if (auto error = fs::create_dir_all(*folder)) logger()->warn("Could not create parent directories: {}", error->text);
    }
    if (auto error = replace_file(path, bytes)) {
        logger()->error("Error writing file {}: {}", path, error->text);
        return ApiResponse::failure("Error writing file: " + error->text);
    }
    logger()->info("File written successfully: {} bytes", bytes.size());
    return ApiResponse::success_json("File written successfully");
}

// ---- listing and search ----

ApiResponse file_list(const std::optional<std::string>& directory) {
    logger()->info("Listing files in directory: {}", debug_text::optional_text(directory));
    const std::string folder = directory && !directory->empty() ? *directory : default_folder();
    auto listed = list_folder(folder);
    if (!listed) {
        std::string text = "Error listing files: " + listed.error().text;
        logger()->error("{}", text);
        return ApiResponse::failure(std::move(text));
    }
    return success_list(*listed);
}

ApiResponse file_find(const std::string& directory, const std::optional<std::vector<std::string>>& extensions) {
    return run_blocking([&] {
        logger()->info("Finding files in: {} with extensions: {}", directory, debug_text::optional_text_list(extensions));
        std::optional<std::vector<std::string>> filter;
        // Absent extensions leave the filter unset, so names are not tested at all, while an empty
        // list sets a filter that no file passes.
        if (extensions) {
            filter.emplace();
            for (const auto& ext : *extensions) filter->push_back(unicode_case::to_lower(ext));
        }
        ListReply list;
        // Files reach the reply in walk order as they are found; they are not gathered and sorted
        // first as in file_list.
        if (auto error = find_files(directory, filter, [&](const FileInfo& file) { list.add(file); }))
            return ApiResponse::failure("Error finding files: " + error->text);
        return std::move(list).finish();
    });
}

ApiResponse get_current_dir() {
    return run_blocking([] {
        std::string buffer(4096, '\0');
        // Unlike default_folder, this has no fallback: an error other than a short buffer is
        // answered as a failure.
        while (!::getcwd(buffer.data(), buffer.size())) {
            if (errno != ERANGE) return ApiResponse::failure("Failed to get current directory: " + last_os_error_text());
            buffer.resize(buffer.size() * 2);
        }
        return ApiResponse::success_json(utf8::lossy(buffer.c_str()));
    });
}

// ---- management ----

ApiResponse file_create_dir(const std::string& path) {
    logger()->info("Creating directory: {}", path);
    if (auto error = fs::create_dir_all(path)) {
        logger()->error("Error creating directory {}: {}", path, error->text);
        return ApiResponse::failure("Error creating directory: " + error->text);
    }
    logger()->info("Directory created successfully: {}", path);
    return ApiResponse::success_json("Directory created successfully");
}

ApiResponse file_delete(const std::string& path) {
    logger()->info("Deleting: {}", path);
    auto error = fs::is_dir(path) ? fs::remove_tree(path) : fs::remove_file(path);
    if (error) {
        logger()->error("Error deleting {}: {}", path, error->text);
        return ApiResponse::failure("Error deleting: " + error->text);
    }
    logger()->info("Deleted successfully: {}", path);
    return ApiResponse::success_json("Deleted successfully");
}

namespace {

// The destination's folder is made when missing; a failure shows later as the copy's own error.
void prepare_destination_folder(const std::string& destination) {
    if (auto folder = fs::parent(destination)) (void)fs::create_dir_all(*folder);
}

}  // namespace

ApiResponse file_copy(const std::string& source, const std::string& destination) {
    logger()->info("Copying file: {} -> {}", source, destination);
    // Tested before the destination's folder is prepared, so that a refused copy creates nothing
    // on disk.
    if (fs::is_dir(source)) return ApiResponse::failure(std::string(kCopyFolderRefused));
    prepare_destination_folder(destination);
    auto copied = fs::copy_file(source, destination);
    if (!copied) {
        logger()->error("Error copying {} -> {}: {}", source, destination, copied.error().text);
        return ApiResponse::failure("Error copying: " + copied.error().text);
    }
    logger()->info("Copied successfully: {} bytes", *copied);
    return ApiResponse::success_json(fmt::format("Copied successfully ({} bytes)", *copied));
}

ApiResponse file_move(const std::string& source, const std::string& destination) {
    logger()->info("Moving: {} -> {}", source, destination);
    prepare_destination_folder(destination);
    if (!fs::rename(source, destination)) {
        logger()->info("Moved successfully");
        return ApiResponse::success_json("Moved successfully");
    }
    // The rename's own error is not reported: another device, a busy target and missing rights all end
    // in the copy below or in the folder refusal.
    if (fs::is_dir(source)) return ApiResponse::failure(std::string(kMoveFolderRefused));
    // The source is removed only after this copy has succeeded, so a failed copy does not cost the
    // caller the file.
    auto copied = fs::copy_file(source, destination);
    if (!copied) {
        logger()->error("Error moving {} -> {}: {}", source, destination, copied.error().text);
        return ApiResponse::failure("Error moving: " + copied.error().text);
    }
    // If the removal fails, the file exists in both places, and the answer is a failure although
    // the copy was made.
    if (auto error = fs::remove_file(source)) return ApiResponse::failure("Copied but could not remove source: " + error->text);
    return ApiResponse::success_json("Moved successfully");
}

}  // namespace tamrik::file_service
