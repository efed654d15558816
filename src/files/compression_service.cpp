/*
 * Packs files and folders into ZIP or GZIP and unpacks them, with the format taken from the
 * request or from the path's extension. ZIP packing has two passes: a walk fills a ZipCollector
 * with entries, taken names and skipped paths, then the entries are written in that order to a
 * part file, which is committed over the output. ZIP extraction checks the entry names before it
 * creates anything, then makes files in archive order while workers inflate their data. GZIP
 * streams a single file through a part file in both directions. Sources that cannot be read are
 * skipped in ZIP packing but end a GZIP request.
 */
#include "files/compression_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "support/archive/gzip_codec.hpp"
#include "support/archive/zip_reader.hpp"
#include "support/archive/zip_writer.hpp"
#include "support/io/buffered_output.hpp"
#include "support/io/confined_path.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/io/part_file.hpp"
#include "support/io/unique_fd.hpp"
#include "support/text/keyed_hash.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/utf8.hpp"
#include "support/threads/worker_pool.hpp"

namespace tamrik::compression_service {
namespace {

// Buffer size of both extraction loops; it lives on the stack, once per running worker.
constexpr std::size_t kReadPiece = 8192;
// Files being packed are read a deflate block at a time: fewer calls, one copy into the block.
constexpr std::size_t kPackPiece = 128 * 1024;
constexpr int kGzipLevel = 6;
constexpr std::uint64_t kLargeFileSize = std::uint64_t{1} << 32;  // 4 GiB: sizes from here on need ZIP64
constexpr std::size_t kMaxWorkerThreads = 8;
constexpr std::size_t kSkippedShown = 3;

const char* const kOutsideFolder = "the archive has an entry that points outside the output folder: ";
const char* const kZeroByteName = "the archive has an entry whose name holds a zero byte: ";

std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

// "folder/name" as the walk reaches it, with no doubled separator.
std::string join_reached(const std::string& folder, std::string_view name) {
    // The root folder already ends in a slash: "/" and "a" give "/a", while "/x" and "a" give
    // "/x/a".
    if (folder.empty() || folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

const char* const kOutputIsArchive = "the output path is the archive itself; nothing was written";

// Items that are neither files nor folders: reading them can block for ever or has side effects.
std::optional<std::string> special_file_reason(mode_t mode) {
    const auto kind = fs::special_kind(mode);
    // No kind means the item may be read; otherwise the kind's name goes into the reason shown to
    // the caller.
    if (!kind) return std::nullopt;
    return fmt::format("not a regular file or folder: {} is never read", *kind);
}

// Opens a file to be packed; never opens a pipe, socket or device.
Result<UniqueFd> open_source(const std::string& path) {
    struct stat info {};
    // stat() follows links, so a link to a device is judged as the device. This look comes before
    // open(), because opening some devices already has an effect.
    if (::stat(path.c_str(), &info) != 0) return Failure{last_os_error_text()};
    if (auto reason = special_file_reason(info.st_mode)) return Failure{*reason};
    // Non-blocking, so that an item swapped for a pipe after the check cannot hang the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return Failure{last_os_error_text()};
    // Checked again on the descriptor: the path may name another item by now, and fstat()
    // describes the one that was really opened.
    if (::fstat(fd.get(), &info) != 0) return Failure{last_os_error_text()};
    if (auto reason = special_file_reason(info.st_mode)) return Failure{*reason};
    return fd;
}

// One piece of at most `capacity` bytes; 0 at the end. `done` counts the bytes read so far of a file
// that reported `reported` bytes: one that reports none may never end, and stops at the largest read.
Result<std::size_t> read_piece(int fd, char* buffer, std::size_t capacity, std::uint64_t reported, std::uint64_t& done) {
    // The loop repeats only when a signal interrupted the read; any other result returns.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, capacity);
        if (n >= 0) {
            // The caller owns this counter and passes the same one for a whole file, starting at
            // zero. It is raised before the check, so the current piece counts too.
            done += static_cast<std::uint64_t>(n);
            if (auto refused = fs::check_streamed_read(reported, done)) return *refused;
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) return Failure{last_os_error_text()};
    }
}

std::uint64_t reported_size(int fd) {
    struct stat info {};
    // A failed fstat() counts as a file that reports no size, so the limit for such files applies
    // to it.
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// ---- GZIP road ----------------------------------------------------------------------------------

ApiResponse gzip_compress(const CompressRequest& request) {
    if (request.root_dir)
        return ApiResponse::failure("root_dir only applies to ZIP: a GZIP file holds a single file, without folders");
    if (request.input_paths.size() != 1) return ApiResponse::failure("GZIP compression only supports single files");
    auto fail = [](const std::string& error) { return ApiResponse::failure("GZIP compression failed: " + error); };

    // The source is opened before the part file is made, so an unreadable source creates none.
    auto input = open_source(request.input_paths.front());
    if (!input.has_value()) {
        // A part file left by an earlier run is removed on this path too, where PartFile::create
        // is not reached.
        PartFile::discard_stale(request.output_path);
        return fail(input.error().text);
    }
    auto part = PartFile::create(request.output_path);
    if (!part.has_value()) return fail(part.error().text);
    {
        // The encoder and its workers live in this inner block, so both are gone before the file
        // they write to is committed.
        WorkerPool pool(WorkerPool::default_threads(kMaxWorkerThreads));
        GzipEncoder encoder(part.value().fd(), kGzipLevel, pool);
        std::string piece(kPackPiece, '\0');
        const std::uint64_t reported = reported_size(input.value().get());
        std::uint64_t done = 0;
        for (;;) {
            auto got = read_piece(input.value().get(), piece.data(), piece.size(), reported, done);
            if (!got.has_value()) return fail(got.error().text);
            if (got.value() == 0) break;
            if (auto failed = encoder.write(std::string_view(piece.data(), got.value()))) return fail(failed->text);
        }
        // Finishing must succeed before the commit, or an incomplete stream would replace the
        // output.
        if (auto failed = encoder.finish()) return fail(failed->text);
    }
    input.value().reset();
    if (auto failed = part.value().commit()) return fail(failed->text);
    // GZIP packs exactly one file and has no skipped paths, since an unreadable source has already
    // failed the request.
    return ApiResponse::success_with(CompressResult{request.output_path, 1, {}});
}

// ---- ZIP road: naming and collection ------------------------------------------------------------

struct ZipEntry {
    bool is_folder = false;
    // Path inside the ZIP with "/" between folders; a folder's final slash is added when it is
    // written.
    std::string name;
    // The path as the walk reached it, in its original bytes: the entry name is lossy UTF-8 and
    // might not open the file.
    std::string source_path;
};

struct ZipNameOwner {
    // Compared to tell one file given twice from two files that want the same name.
    std::string absolute_text;
    bool is_folder = false;
    std::string source_path;
};

// Device and inode together identify a folder whatever path or link led to it.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

struct ZipCollector {
    std::vector<ZipEntry> entries;
    // Filled by the walk and again while writing, so it is complete only after the last entry.
    std::vector<SkippedPath> skipped;
    // Absolute paths that are passed over without a report: the output and its part file.
    std::vector<std::string> exclusions;
    text::KeyedMap<ZipNameOwner> names;
    // Changes only the wording of a name clash, which suggests root_dir when none was given.
    bool root_given = false;
    // The folders on the way from the input to the item being collected: a link back to one of them
    // would make the walk endless.
    std::vector<FolderId> open_folders;
};

void skip(ZipCollector& collector, const std::string& path, std::string error) {
    collector.skipped.push_back(SkippedPath{utf8::lossy(path), std::move(error)});
}

std::vector<std::string> split_components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    // "<=" is fine here because substr() accepts a start equal to the size and the empty part is
    // dropped. "/a//b/" gives "a" and "b"; "/" and the empty text give nothing.
    while (at <= path.size()) {
        auto slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        auto part = path.substr(at, slash - at);
        if (!part.empty()) parts.emplace_back(part);
        at = slash + 1;
    }
    return parts;
}

std::vector<std::string> absolute_components(const std::string& absolute) { return split_components(absolute); }

// A claimed name gets an entry, an already held one is the same item again and adds nothing, and a
// refused one ends the request.
enum class Claim { claimed, already_held, refused };

std::pair<Claim, std::string> add_zip_entry(ZipCollector& collector, const std::string& name, bool is_folder,
                                            const std::string& absolute_text, const std::string& path) {
    // try_emplace leaves an existing owner alone, so the first path to ask for a name keeps it.
    auto [it, inserted] = collector.names.try_emplace(name, ZipNameOwner{absolute_text, is_folder, path});
    if (inserted) return {Claim::claimed, {}};
    const ZipNameOwner& holder = it->second;
    // Folders of the same name merge: "x/docs" and "y/docs" share one "docs" entry and their
    // children are collected under it.
    if (holder.is_folder && is_folder) return {Claim::already_held, {}};
    if (!holder.is_folder && !is_folder && holder.absolute_text == absolute_text) return {Claim::already_held, {}};
    // Reached by two different files, or by a file and a folder. Without root_dir, "a/r.txt" and
    // "b/r.txt" would both be "r.txt", and one would hide the other after extraction.
    std::string text = fmt::format("two paths would be stored as {} in the ZIP: {} and {}", in_quotes(name),
                                   in_quotes(utf8::lossy(holder.source_path)), in_quotes(utf8::lossy(path)));
    if (!collector.root_given) text += "; pass root_dir to keep their folders";
    return {Claim::refused, std::move(text)};
}

// Fails only with a refused duplicate name.
Status collect_zip_entries(ZipCollector& collector, const std::string& path, const std::string& name) {
    auto absolute = absolutize_path(path);
    if (!absolute.has_value()) {
        skip(collector, path, absolute.error().text);
        return std::nullopt;
    }
    const std::string absolute_text = utf8::lossy(absolute.value());
    // Keeps the archive from packing itself when the output lies inside an input folder.
    if (std::find(collector.exclusions.begin(), collector.exclusions.end(), absolute_text) != collector.exclusions.end())
        return std::nullopt;
    struct stat info {};
    // Links are followed, so a linked file is packed with its target's content and a dangling link
    // ends up in the skipped list.
    if (::stat(path.c_str(), &info) != 0) {
        skip(collector, path, last_os_error_text());
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (auto reason = special_file_reason(info.st_mode)) {
            skip(collector, path, *reason);
            return std::nullopt;
        }
        auto [claim, refusal] = add_zip_entry(collector, name, false, absolute_text, path);
        if (claim == Claim::refused) return Failure{refusal};
        if (claim == Claim::claimed) collector.entries.push_back(ZipEntry{false, name, path});
        return std::nullopt;
    }

    const FolderId id{info.st_dev, info.st_ino};
    // Only the folders above this one count. A folder reached through two separate links side by
    // side is packed twice, but a link back to a parent stops here.
    if (std::find(collector.open_folders.begin(), collector.open_folders.end(), id) != collector.open_folders.end()) {
        skip(collector, path, "symbolic link cycle: this folder is already being packed higher up on the same path");
        return std::nullopt;
    }
    // The name is empty for the file system root or for root_dir itself; such a folder gets no
    // entry and its children are named without a prefix.
    if (!name.empty()) {
        auto [claim, refusal] = add_zip_entry(collector, name, true, absolute_text, path);
        if (claim == Claim::refused) return Failure{refusal};
        if (claim == Claim::claimed) collector.entries.push_back(ZipEntry{true, name, path});
    }

    std::vector<std::string> children;
    {
        // The listing is read in full and closed before the descent, so a deep tree does not hold
        // one open descriptor per level.
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(path.c_str()), ::closedir);
        if (!listing) {
            skip(collector, path, last_os_error_text());
            return std::nullopt;
        }
        for (;;) {
            // readdir() returns null both at the end and on an error; only errno tells them apart,
            // so it must be cleared before each call.
            errno = 0;
            const dirent* child = ::readdir(listing.get());
            if (!child) {
                // After a listing error the folder is reported as skipped, yet the children read
                // so far are still packed.
                if (errno != 0) skip(collector, path, last_os_error_text());
                break;
            }
            const std::string_view child_name = child->d_name;
            if (child_name != "." && child_name != "..") children.emplace_back(child_name);
        }
    }
    // readdir() promises no order; sorting by bytes makes the order of entries repeatable.
    std::stable_sort(children.begin(), children.end());
    // Must be paired with the pop below. That is why the loop breaks on a refusal instead of
    // returning.
    collector.open_folders.push_back(id);
    Status refused;
    for (const std::string& child : children) {
        // The lossy text serves the entry name only; the path on disk is joined from the original
        // bytes.
        const std::string child_text = utf8::lossy(child);
        refused = collect_zip_entries(collector, join_reached(path, child),
                                      name.empty() ? child_text : name + "/" + child_text);
        if (refused) break;
    }
    collector.open_folders.pop_back();
    return refused;
}

std::string nothing_to_compress_error(const std::vector<SkippedPath>& skipped) {
    if (skipped.empty()) return "nothing to compress: the input paths hold no files or folders";
    std::vector<std::string> items;
    // Shows the first three reasons: with five skipped paths the text ends in "; and 2 more".
    for (std::size_t i = 0; i < std::min(skipped.size(), kSkippedShown); ++i)
        items.push_back(fmt::format("{}: {}", skipped[i].path, skipped[i].error));
    std::string tail = skipped.size() > kSkippedShown ? fmt::format("; and {} more", skipped.size() - kSkippedShown) : "";
    return fmt::format("nothing to compress ({}{})", fmt::join(items, "; "), tail);
}

// The MS-DOS date and time of an entry, in the process's local time; 1980-01-01 00:00 outside 1980-2107.
DosDateTime zip_entry_options(std::optional<std::time_t> modified) {
    DosDateTime fields;
    if (!modified) return fields;
    std::tm local{};
    if (!::localtime_r(&*modified, &local)) return fields;
    const int year = local.tm_year + 1900;
    // The year has seven bits counted from 1980, so 2107 is the last that fits; other years keep
    // the default date.
    if (year < 1980 || year > 2107) return fields;
    // Year, month and day are packed as 7, 4 and 5 bits. 2024-03-15 gives 44 * 512 + 3 * 32 + 15 =
    // 22639.
    fields.date = static_cast<std::uint16_t>((year - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
    // Seconds are stored in steps of two. A leap second (60) is first cut to 59, which keeps the
    // stored value at 29 or less.
    const int second = std::min(local.tm_sec, 59) / 2;
    // Hours, minutes and half seconds take 5, 6 and 5 bits: 13:45:30 gives 13 * 2048 + 45 * 32 +
    // 15 = 28079.
    fields.time = static_cast<std::uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + second);
    return fields;
}

// ---- ZIP road: writing --------------------------------------------------------------------------

struct WriteTally {
    // Files alone, for the result; `stored` also counts folders and tells whether the ZIP holds
    // anything.
    std::uint64_t files = 0;
    std::uint64_t stored = 0;
};

Status write_file_entry(ZipWriter& writer, ZipCollector& collector, const ZipEntry& entry, WriteTally& tally,
                        std::string& piece) {
    // The file may have gone or changed since the walk. That skips this entry only, and nothing
    // has been started in the archive yet.
    auto source = open_source(entry.source_path);
    if (!source.has_value()) {
        skip(collector, entry.source_path, source.error().text);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(source.value().get(), &info) != 0) {
        skip(collector, entry.source_path, last_os_error_text());
        return std::nullopt;
    }
    // Chosen before any data is read, from the size the file reports at this moment.
    const bool large = static_cast<std::uint64_t>(info.st_size) >= kLargeFileSize;
    if (auto failed = writer.start_file(entry.name, zip_entry_options(info.st_mtime), large)) return failed;
    std::uint64_t done = 0;
    for (;;) {
        auto got = read_piece(source.value().get(), piece.data(), piece.size(), static_cast<std::uint64_t>(info.st_size), done);
        if (!got.has_value()) {
            // The entry has already been started, so it must be withdrawn before the source is
            // reported as skipped. Only a failure of the writer itself ends the request.
            if (auto failed = writer.abort_file()) return failed;
            skip(collector, entry.source_path, got.error().text);
            return std::nullopt;
        }
        if (got.value() == 0) break;
        if (auto failed = writer.write(std::string_view(piece.data(), got.value()))) return failed;
    }
    if (auto failed = writer.finish_file()) return failed;
    // Counted after finish_file, so an aborted entry appears in neither total.
    ++tally.files;
    ++tally.stored;
    return std::nullopt;
}

Status write_folder_entry(ZipWriter& writer, const ZipEntry& entry, WriteTally& tally) {
    struct stat info {};
    std::optional<std::time_t> modified;
    // A folder that can no longer be read is still stored, with the default timestamp.
    if (::stat(entry.source_path.c_str(), &info) == 0) modified = info.st_mtime;
    std::string name = entry.name;
    // A trailing slash is what marks a ZIP entry as a folder.
    if (name.empty() || (name.back() != '/' && name.back() != '\\')) name += '/';
    if (auto failed = writer.add_folder(name, zip_entry_options(modified))) return failed;
    ++tally.stored;
    return std::nullopt;
}

ApiResponse zip_compress(const CompressRequest& request) {
    auto fail = [](const std::string& reason) { return ApiResponse::failure("ZIP compression failed: " + reason); };
    if (request.input_paths.empty()) return fail("nothing to compress: input_paths is empty");

    ZipCollector collector;
    collector.root_given = request.root_dir.has_value();
    std::vector<std::string> root_components;
    if (request.root_dir) {
        auto root = absolutize_path(*request.root_dir);
        if (!root.has_value()) return fail(root.error().text);
        struct stat info {};
        // stat() runs first and the short circuit keeps a failed call's unset mode from being
        // tested.
        if (::stat(root.value().c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return fail("root_dir is not a folder: " + in_quotes(*request.root_dir));
        root_components = absolute_components(root.value());
    }
    auto output = absolutize_path(request.output_path);
    if (!output.has_value()) return fail(output.error().text);
    // This has to match the name PartFile writes to, or the walk could pack the half-written
    // archive.
    auto part_path = absolutize_path(request.output_path + ".part");
    if (!part_path.has_value()) return fail(part_path.error().text);
    collector.exclusions = {utf8::lossy(output.value()), utf8::lossy(part_path.value())};

    // Names are worked out for all inputs before the walk, so an input outside root_dir is refused
    // before any folder is listed.
    std::vector<std::pair<std::string, std::string>> named;  // path as given, entry name
    for (const std::string& input : request.input_paths) {
        auto absolute = absolutize_path(input);
        if (!absolute.has_value()) {
            skip(collector, input, absolute.error().text);
            continue;
        }
        const auto parts = absolute_components(absolute.value());
        std::string name;
        if (!request.root_dir) {
            // Without root_dir an input is stored under its last component: "/data/x/y.txt"
            // becomes "y.txt". The root "/" has none and keeps an empty name.
            if (!parts.empty()) name = utf8::lossy(parts.back());
        } else {
            // The size test must come first, because std::equal reads as many parts as the root
            // has. Comparing whole components keeps "/data/ab" from passing as inside "/data/a".
            const bool inside = parts.size() >= root_components.size() &&
                                std::equal(root_components.begin(), root_components.end(), parts.begin());
            if (!inside)
                return fail(fmt::format("{} is not inside root_dir {}", in_quotes(input), in_quotes(*request.root_dir)));
            // What follows the root becomes the name: with root "/data", "/data/x/y.txt" is stored
            // as "x/y.txt", and "/data" itself gets an empty name.
            for (std::size_t i = root_components.size(); i < parts.size(); ++i) {
                if (!name.empty()) name += '/';
                name += utf8::lossy(parts[i]);
            }
        }
        named.emplace_back(input, std::move(name));
    }
    for (const auto& [input, name] : named)
        if (auto refused = collect_zip_entries(collector, input, name)) return fail(refused->text);
    if (collector.entries.empty()) return fail(nothing_to_compress_error(collector.skipped));

    // Created after the walk, so a refused name or an empty collection makes no part file.
    auto part = PartFile::create(request.output_path);
    if (!part.has_value()) return fail(part.error().text);
    WriteTally tally;
    {
        // As on the GZIP road, the writer and its workers end with this block, before the commit.
        WorkerPool pool(WorkerPool::default_threads(kMaxWorkerThreads));
        ZipWriter writer(part.value().fd(), pool);
        std::string piece(kPackPiece, '\0');
        for (const ZipEntry& entry : collector.entries) {
            Status failed = entry.is_folder ? write_folder_entry(writer, entry, tally)
                                            : write_file_entry(writer, collector, entry, tally, piece);
            if (failed) return fail(failed->text);
        }
        // The walk found entries, but each of them may have been skipped since; an empty archive
        // is then refused, not committed.
        if (tally.stored == 0) return fail(nothing_to_compress_error(collector.skipped));
        if (auto failed = writer.finish()) return fail(failed->text);
    }
    if (auto failed = part.value().commit()) return fail(failed->text);
    return ApiResponse::success_with(CompressResult{request.output_path, tally.files, std::move(collector.skipped)});
}

// ---- extraction ---------------------------------------------------------------------------------

// The name's own components with "." dropped and ".." applied; none when it would leave the folder.
std::optional<std::vector<std::string_view>> confined_components(std::string_view name) {
    // An absolute name is refused outright, not reinterpreted below the output folder.
    if (!name.empty() && name.front() == '/') return std::nullopt;
    std::vector<std::string_view> kept;
    std::size_t at = 0;
    while (at <= name.size()) {
        auto slash = name.find('/', at);
        if (slash == std::string_view::npos) slash = name.size();
        const auto part = name.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Going up is allowed only within the name itself: "a/../b" gives "b", while
            // "a/../../b" has nothing left to drop and is refused.
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    // The parts are views into `name`, so they are valid only as long as the text behind it.
    return kept;
}

std::string join_target(const std::string& folder, const std::string& name) {
    // An empty output folder means the current one, and the name stays relative instead of
    // becoming "/name".
    if (folder.empty()) return name;
    return join_reached(folder, name);
}

// A failure of the system while an entry is written: which entry it was, then the system's text.
Failure writing_failed(const ZipEntryInfo& entry, const Failure& failure) {
    return Failure{fmt::format("cannot write the entry {}: {}", in_quotes(entry.name), failure.text)};
}

// The refusal of an entry whose folders or file could not be made below the output folder.
Failure refused_target(const ZipEntryInfo& entry, const confined_path::Opened& made) {
    // Call this only when one of the two is set: without a blocking link, `failure` is
    // dereferenced unchecked.
    if (made.blocked_by_link) return Failure{kOutsideFolder + in_quotes(entry.name)};
    return writing_failed(entry, *made.failure);
}

Status copy_entry(int archive, const ZipEntryInfo& entry, int target) {
    ZipEntryStream stream(archive, entry);
    char piece[kReadPiece];
    for (;;) {
        auto got = stream.read(piece, sizeof piece);
        // Errors from reading the archive pass on as they are; write errors get the entry's name
        // added.
        if (!got.has_value()) return got.error();
        if (got.value() == 0) return std::nullopt;
        if (auto failed = write_all(target, std::string_view(piece, got.value()))) return writing_failed(entry, *failed);
    }
}

Result<std::vector<std::string>> extract_zip(const std::string& archive_path, const std::string& output_directory) {
    auto archive_file = fs::open_regular_for_reading(archive_path);
    if (!archive_file) return archive_file.error();
    // Declared before the pool and kept until the function returns, because the tasks hold only
    // its plain descriptor number.
    const UniqueFd archive = std::move(*archive_file);
    auto reader = ZipReader::open(archive.get());
    if (!reader.has_value()) return reader.error();

    std::vector<ZipEntryInfo> entries;
    std::vector<std::string> targets_key;  // where each entry lands, for spotting repeats
    entries.reserve(reader.value().size());
    // This pass covers all entries before the output folder is made, so one bad name means that
    // nothing is extracted.
    for (std::size_t i = 0; i < reader.value().size(); ++i) {
        auto entry = reader.value().entry(i);
        if (!entry.has_value()) return entry.error();
        // System calls take a path only up to its first zero byte, so the file made would differ
        // from the name that was checked.
        if (fs::has_nul(entry.value().name)) return Failure{kZeroByteName + in_quotes(entry.value().name)};
        auto kept = confined_components(entry.value().name);
        if (!kept) return Failure{kOutsideFolder + in_quotes(entry.value().name)};
        std::string key;
        // Built from the cleaned parts, so "a/./b.txt" and "a/b.txt" share the key "a/b.txt/" and
        // count as the same file.
        for (auto part : *kept) key.append(part).push_back('/');
        targets_key.push_back(std::move(key));
        entries.push_back(std::move(entry.value()));
    }
    if (auto failed = check_entries_apart(entries)) return *failed;

    if (auto failed = confined_path::make_directories(output_directory)) return *failed;
    // Folders and files below are created relative to this descriptor; O_DIRECTORY makes the open
    // fail if the path is not a folder.
    UniqueFd root(::open(output_directory.empty() ? "." : output_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return Failure{last_os_error_text()};

    // Folders and files are made here in archive order; their data is inflated on the workers.
    WorkerPool pool(WorkerPool::default_threads(kMaxWorkerThreads));
    // Each waiting task holds an open target file, so the queue needs a limit: four workers give 2
    // * 4 + 1 = 9.
    const std::size_t max_in_flight = 2 * pool.size() + 1;
    std::deque<std::future<Status>> writing;
    Status failure;
    auto settle_oldest = [&] {
        // get() blocks until that task is done. Taking the oldest first and keeping the first
        // failure reports errors in archive order, whichever worker fails first.
        Status done = writing.front().get();
        writing.pop_front();
        if (done && !failure) failure = std::move(done);
    };
    auto settle_all = [&] {
        while (!writing.empty()) settle_oldest();
    };

    std::vector<std::string> written;
    text::KeyedSet opened;
    for (std::size_t i = 0; i < entries.size() && !failure; ++i) {
        // Tasks capture this by reference, so `entries` must not change or go away until all of
        // them have been settled.
        const ZipEntryInfo& entry = entries[i];
        const bool is_folder = !entry.name.empty() && entry.name.back() == '/';
        if (is_folder) {
            auto made = confined_path::make_folders(root.get(), entry.name);
            if (made.blocked_by_link || made.failure) {
                // Waits for the earlier entries first: if one of them failed, its error is
                // reported in place of this one.
                settle_all();
                if (!failure) failure = refused_target(entry, made);
            }
            continue;
        }
        // A second entry for the same file waits until the first is written, as a sequential writer would.
        if (!opened.insert(targets_key[i]).second) settle_all();
        // Settling may have brought up a failure; this stops before another file is created.
        if (failure) break;
        auto target = confined_path::create_file(root.get(), entry.name);
        if (target.blocked_by_link || target.failure) {
            settle_all();
            if (!failure) failure = refused_target(entry, target);
            break;
        }
        // Listed before its data is written, which is fine because the list is returned only when
        // every task succeeded.
        written.push_back(utf8::lossy(join_target(output_directory, entry.name)));
        // The lambda takes over the target, so each file is closed by the worker that filled it;
        // it is mutable because it changes that target.
        writing.push_back(pool.submit([archive = archive.get(), &entry, target = std::move(target)]() mutable {
            Status done = copy_entry(archive, entry, target.fd.get());
            // A file that could not be completed is never left to pass for the entry.
            if (done) confined_path::remove_created(target);
            target.fd.reset();
            return done;
        }));
        // Bounds the queue by waiting for the oldest task only, so the other workers keep going.
        if (writing.size() > max_in_flight) settle_oldest();
    }
    // No task may outlive this point, since the entries and the archive descriptor end with the
    // function.
    settle_all();
    if (failure) return *failure;
    return written;
}

// The data goes to "<output>.part", moved onto the output when the member has been read whole and its
// trailer matched: a damaged or cut stream, or a full disk, leaves the output as it was.
Result<std::string> gzip_decompress(const std::string& archive_path, const std::string& output_path) {
    auto input = fs::open_regular_for_reading(archive_path);
    if (!input) return input.error();
    struct stat archive {}, output {};
    if (::fstat(input->get(), &archive) != 0) return Failure{last_os_error_text()};
    // A path with a zero byte is not looked up, because stat() would see only the part before it.
    if (!fs::has_nul(output_path) && ::stat(output_path.c_str(), &output) == 0) {
        // Comparing device and inode also catches links and other spellings of the same path,
        // which comparing text would miss.
        if (output.st_dev == archive.st_dev && output.st_ino == archive.st_ino) return Failure{kOutputIsArchive};
        if (S_ISDIR(output.st_mode)) return Failure{os_error_text(EISDIR)};
    }
    GzipDecoder decoder(input->get());
    auto part = PartFile::create(output_path);
    if (!part) return part.error();
    char piece[kReadPiece];
    for (;;) {
        auto got = decoder.read(piece, sizeof piece);
        if (!got.has_value()) return got.error();
        if (got.value() == 0) break;
        if (auto failed = write_all(part->fd(), std::string_view(piece, got.value()))) return *failed;
    }
    // Reached only after the decoder has reported the end of the data; the early returns above
    // never commit.
    if (auto failed = part->commit()) return *failed;
    return output_path;
}

}  // namespace

std::string resolve_compression_type(const std::optional<std::string>& compression_type, const std::string& path) {
    // An explicit type wins over the path. It is only lowercased here, so an unknown one passes
    // through and is refused by the callers.
    if (compression_type) return unicode_case::to_lower(*compression_type);
    std::vector<std::string> parts;
    for (auto& part : split_components(path))
        if (part != ".") parts.push_back(std::move(part));
    // A path that ends in ".." or has no name at all carries no extension, so it falls back to
    // GZIP.
    if (parts.empty() || parts.back() == "..") return "gzip";
    const std::string& last = parts.back();
    const auto dot = last.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".zip" resolves to "gzip", while
    // "a.zip" resolves to "zip".
    if (dot == std::string::npos || dot == 0) return "gzip";
    // Only the last extension counts, in any letter case: "Photos.tar.ZIP" is a ZIP and everything
    // else is GZIP.
    return unicode_case::to_lower(utf8::lossy(last.substr(dot + 1))) == "zip" ? "zip" : "gzip";
}

Result<std::string> absolutize_path(const std::string& path) {
    // Refused because an empty path would otherwise turn into the current folder.
    if (path.empty()) return Failure{"cannot make an empty path absolute"};
    std::string joined = path;
    if (path.front() != '/') {
        std::string current(4096, '\0');
        // ERANGE means the buffer was too small, so it is doubled and the call repeated; other
        // errors end the attempt.
        while (!::getcwd(current.data(), current.size())) {
            if (errno != ERANGE) return Failure{last_os_error_text()};
            current.resize(current.size() * 2);
        }
        // Cuts the buffer at the terminating zero, or its padding would end up inside the path.
        current.resize(std::char_traits<char>::length(current.c_str()));
        joined = current + "/" + path;
    }
    std::vector<std::string> kept;
    // Works on the text alone: links are not resolved and the path need not exist. From "/srv",
    // "../a/./b" becomes "/a/b".
    for (auto& part : split_components(joined)) {
        if (part == ".") continue;
        if (part == "..") {
            // ".." at the root stays at the root, as the system itself treats it.
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string out;
    for (const auto& part : kept) out += "/" + part;
    // With no components left the result is "/", so it is never empty.
    return out.empty() ? std::string("/") : out;
}

ApiResponse file_compress(CompressRequest request) {
    // The request is moved into the lambda, so the work does not depend on this function's
    // parameter.
    return run_blocking([request = std::move(request)] {
        const std::string type = resolve_compression_type(request.compression_type, request.output_path);
        if (type == "gzip") return gzip_compress(request);
        if (type == "zip") return zip_compress(request);
        return ApiResponse::failure("Unsupported compression type: " + type);
    });
}

ApiResponse file_decompress(DecompressRequest request) {
    return run_blocking([request = std::move(request)] {
        const std::string type = resolve_compression_type(request.compression_type, request.archive_path);
        if (type == "zip") {
            auto written = extract_zip(request.archive_path, request.output_directory);
            if (!written.has_value()) return ApiResponse::failure("ZIP decompression failed: " + written.error().text);
            return ApiResponse::success_with(written.value());
        }
        if (type == "gzip") {
            // For GZIP the output_directory field is used as the path of the output file, not of a
            // folder.
            auto written = gzip_decompress(request.archive_path, request.output_directory);
            if (!written.has_value()) return ApiResponse::failure("GZIP decompression failed: " + written.error().text);
            // Wrapped in a list of one, so both formats answer with a list of written paths.
            return ApiResponse::success_with(std::vector<std::string>{written.value()});
        }
        return ApiResponse::failure("Unsupported compression type: " + type);
    });
}

}  // namespace tamrik::compression_service
