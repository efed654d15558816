// tamrik-bundle: makes signing keys and signed app bundles, and checks a bundle with the shell's own loader.
//
//   tamrik-bundle keygen --out KEY
//   tamrik-bundle pack --key KEY --shell SHELL --app DIR --out OUT
//   tamrik-bundle verify FILE
//
// pack and verify answer as the shell will: both check against the key that the shell's own file holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_names.hpp"
#include "atomic_file.hpp"
#include "core/app_config.hpp"
#include "core/bundle_signature.hpp"
#include "core/bundle_writer.hpp"
#include "core/overlay_loader.hpp"
#include "core/shell_key.hpp"
#include "support/archive/gzip_codec.hpp"
#include "support/expected.hpp"
#include "support/io/buffered_output.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"
#include "support/io/part_file.hpp"
#include "support/io/unique_fd.hpp"
#include "support/threads/worker_pool.hpp"

namespace fs = std::filesystem;
using namespace tamrik;

namespace {

constexpr const char* kUsage =
    "usage: tamrik-bundle keygen --out KEY | pack --key KEY --shell SHELL --app DIR --out OUT | verify FILE "
    "(tamrik-bundle --help says more)";

constexpr const char* kHelp = R"(usage: tamrik-bundle COMMAND OPTIONS

Makes the signing key of an app and packs the app's folder onto a Tamrik shell, signed with that key,
into one executable that opens the app.

  keygen --out KEY
      Writes a new Ed25519 signing key to the file KEY (readable by you only; an existing file is never
      overwritten) and prints its public key, the text that a shell trusting it is built with:
      cmake ... -DTAMRIK_BUNDLE_PUBLIC_KEY=<the public key>. Keep KEY secret.
  pack --key KEY --shell SHELL --app DIR --out OUT
      Packs the folder DIR (app-config.json and index.html at its top) onto a copy of the shell executable
      SHELL, signs it with KEY and writes the app's executable OUT. SHELL must trust KEY. Two files that
      the shell would serve under one name (a "\" in a name is read as "/") are refused; a name that the
      page cannot load as it is written is warned of.
  verify FILE
      Loads the app bundle of the executable FILE as its shell will, with the key that shell trusts, and
      prints its number of files, its title and that key.
  --help
      Prints this text.

Exit status: 0 when done, 1 when the command failed (the reason is on standard error), 2 for a usage fault.
)";

int fail(const std::string& line, int status = 1) {
    std::fprintf(stderr, "tamrik-bundle: %s\n", line.c_str());
    return status;
}

// "--name value" pairs; none when one is unknown, repeated or lacks its value.
std::optional<std::map<std::string, std::string>> options(const std::vector<std::string>& args,
                                                          const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const auto& name = args[i];
        if (name.rfind("--", 0) != 0 || std::find(names.begin(), names.end(), name.substr(2)) == names.end() ||
            i + 1 >= args.size() || out.count(name.substr(2)))
            return std::nullopt;
        out[name.substr(2)] = args[i + 1];
    }
    if (out.size() != names.size()) return std::nullopt;
    return out;
}

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

#ifndef TAMRIK_DEV_BUNDLE_PUBLIC_KEY
#error "TAMRIK_DEV_BUNDLE_PUBLIC_KEY (the published development key, keys/dev-bundle-key.pub) must be defined by the build"
#endif

// A key as people see it: named when it is the published development key, which anyone can sign with.
std::string key_name(std::string_view text) {
    const std::string_view key = bundle_signature::trimmed_key_text(text);
    if (key == TAMRIK_DEV_BUNDLE_PUBLIC_KEY) return fmt::format("{} (the published development key)", key);
    return std::string(key);
}

// The key text that the shell executable in the first `image_size` bytes of the file trusts.
Result<std::string> trusted_key(int fd, std::uint64_t image_size, const fs::path& shell) {
    auto key = shell_key::read(fd, image_size);
    if (!key) return Failure{fmt::format("cannot tell which bundle key {} trusts: {}", shell.string(), key.error().text)};
    return key;
}

// The tool makes no folders: the one a written file goes into must be there already. Found here, the
// failure names that folder rather than the ".part" file that could not be created in it.
Status out_folder_exists(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    const fs::file_type type = fs::status(folder, ec).type();
    if (type == fs::file_type::not_found) return Failure{fmt::format("the folder {} does not exist", folder.string())};
    if (type != fs::file_type::directory && !ec) return Failure{fmt::format("{} is not a folder", folder.string())};
    return std::nullopt;  // a folder, or one that cannot be looked at: creating the file says what is wrong
}

// The public key alone goes to standard output, for scripts to take; what it is, to standard error.
int keygen(const fs::path& out) {
    std::error_code ec;
    if (fs::exists(out, ec)) return fail(fmt::format("{} exists already; a signing key is never overwritten", out.string()));
    if (auto missing = out_folder_exists(out)) return fail(missing->text);
    std::string error;
    auto key = bundle_writer::SigningKey::generate(&error);
    if (!key) return fail(error);
    if (auto fault = bundle_tool::write_file_atomically(out, key->private_pem(), 0600)) return fail(*fault);
    const std::string public_key = key->public_key_text();
    std::printf("%s\n", public_key.c_str());
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tamrik-bundle: %s holds the new private signing key: keep it secret. Its public key, printed on "
                 "standard output, is what a shell that opens apps signed with it is built with: "
                 "-DTAMRIK_BUNDLE_PUBLIC_KEY=%s\n",
                 out.c_str(), public_key.c_str());
    return 0;
}

// An app file to pack: its path in the archive and on disk.
struct AppFile {
    std::string name;
    fs::path path;
};

// The app folder's regular files, sorted by path so that the same folder always packs the same way.
std::optional<std::vector<AppFile>> app_files(const fs::path& dir, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        *error = fmt::format("{} is not a folder", dir.string());
        return std::nullopt;
    }
    std::vector<AppFile> files;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back({fs::relative(it->path(), dir).generic_string(), it->path()});
    }
    if (ec) {
        *error = fmt::format("cannot list {}: {}", dir.string(), ec.message());
        return std::nullopt;
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

// Refuses a folder two of whose files the shell would serve under one name, and warns of each file that
// the page cannot load by its name as written.
Status check_names(const std::vector<AppFile>& files) {
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& file : files) names.push_back(file.name);
    if (auto refused = bundle_tool::names_served_alike(names)) return Failure{*refused};
    for (const auto& warning : bundle_tool::unreachable_name_warnings(names))
        std::fprintf(stderr, "tamrik-bundle: warning: %s\n", warning.c_str());
    return std::nullopt;
}

// Bundles can be larger than memory: every file goes through one buffer of this size on its way out.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kMaxDeflateThreads = 4;

using Sink = std::function<Status(std::string_view)>;

// Opens a file to be packed and gives its size.
Result<std::pair<UniqueFd, std::uint64_t>> open_input(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0)
        return Failure{fmt::format("cannot read {}: {}", path.string(), last_os_error_text())};
    return std::pair{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

// Exactly `size` bytes of the file into the sink: the size its header has announced.
Status stream_input(int fd, std::uint64_t size, const fs::path& path, std::string& buffer, const Sink& sink) {
    for (std::uint64_t left = size; left > 0;) {
        const ssize_t n = fd_io::read_some(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
        if (n < 0) return Failure{fmt::format("cannot read {}: {}", path.string(), last_os_error_text())};
        if (n == 0) return Failure{fmt::format("{} became shorter while it was packed", path.string())};
        if (auto failed = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return failed;
        left -= static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// The position the next write to the file goes to.
Result<std::uint64_t> position(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return Failure{last_os_error_text()};
    return static_cast<std::uint64_t>(at);
}

// The signed message of the payload as it lies in the file: what the shell's loader will hash.
Result<bundle_format::SignedMessage> message_of_written(const std::string& path, std::uint64_t start,
                                                        std::uint64_t length, std::string& buffer) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return Failure{"reading it back: " + last_os_error_text()};
    const int fd = file.get();
    bundle_writer::PayloadDigest digest;
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{"reading it back: " + last_os_error_text()};
        if (n == 0) return Failure{"reading it back: the file is shorter than what was written"};
        if (!digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return Failure{"SHA-512 failed"};
        done += static_cast<std::uint64_t>(n);
    }
    auto message = digest.message();
    if (!message) return Failure{"SHA-512 failed"};
    return *message;
}

// The shipped layout, streamed into the open file: the image, one zero byte, the payload and its trailer.
// Gives the payload's length. `path` is the open file's, read back for the signature.
Result<std::uint64_t> write_bundle(int out, const std::string& path, const fs::path& shell,
                                   const std::vector<AppFile>& files, const bundle_writer::SigningKey& key) {
    const auto write_fault = [&path](const Failure& failure) {
        return Failure{fmt::format("cannot write {}: {}", path, failure.text)};
    };
    std::string buffer(kChunk, '\0');
    const Sink to_file = [&](std::string_view bytes) -> Status {
        if (auto failed = write_all(out, bytes)) return write_fault(*failed);
        return std::nullopt;
    };
    {
        auto image = open_input(shell);
        if (!image) return image.error();
        if (auto failed = stream_input(image->first.get(), image->second, shell, buffer, to_file)) return *failed;
    }
    if (auto failed = to_file(std::string_view("\0", 1))) return *failed;
    auto start = position(out);
    if (!start) return write_fault(start.error());

    WorkerPool pool(WorkerPool::default_threads(kMaxDeflateThreads));
    GzipEncoder encoder(out, bundle_writer::kGzipLevel, pool);
    const Sink to_payload = [&](std::string_view bytes) -> Status {
        if (auto failed = encoder.write(bytes)) return write_fault(*failed);
        return std::nullopt;
    };
    for (const auto& file : files) {
        auto input = open_input(file.path);
        if (!input) return input.error();
        const std::uint64_t size = input->second;
        if (auto failed = to_payload(bundle_writer::entry_header(file.name, '0', size))) return *failed;
        if (auto failed = stream_input(input->first.get(), size, file.path, buffer, to_payload)) return *failed;
        if (auto failed = to_payload(bundle_writer::tar_padding(size))) return *failed;
    }
    if (auto failed = to_payload(std::string(bundle_writer::kEndOfArchiveSize, '\0'))) return *failed;
    if (auto failed = encoder.finish()) return write_fault(*failed);
    auto end = position(out);
    if (!end) return write_fault(end.error());

    const std::uint64_t length = *end - *start;
    auto message = message_of_written(path, *start, length, buffer);
    if (!message) return write_fault(message.error());
    const std::string signature = bundle_writer::sign_message(key, *message);
    if (signature.empty()) return Failure{"signing the payload failed"};
    if (auto failed = to_file(bundle_writer::trailer(signature, length))) return *failed;
    if (::fsync(out) != 0) return write_fault(Failure{last_os_error_text()});
    return length;
}

// Refuses a shell that would not open bundles of this key: its file must hold the key's public half.
Status check_shell_trusts(const fs::path& shell, const bundle_writer::SigningKey& key, const fs::path& key_path) {
    std::error_code ec;
    if (!fs::is_regular_file(shell, ec)) return Failure{fmt::format("cannot read the shell {}", shell.string())};
    UniqueFd fd(::open(shell.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0)
        return Failure{fmt::format("cannot read the shell {}: {}", shell.string(), last_os_error_text())};
    auto trusted = trusted_key(fd.get(), static_cast<std::uint64_t>(info.st_size), shell);
    if (!trusted) return trusted.error();
    const std::string signing = key.public_key_text();
    if (bundle_signature::trimmed_key_text(*trusted) == signing) return std::nullopt;
    return Failure{fmt::format("{} trusts the bundle key {}, not {} of {}: it would refuse the bundle (build the shell "
                               "with -DTAMRIK_BUNDLE_PUBLIC_KEY={})",
                               shell.string(), key_name(*trusted), key_name(signing), key_path.string(), signing)};
}

int pack(const std::map<std::string, std::string>& o) {
    std::string error;
    auto key = bundle_writer::SigningKey::load_pem(o.at("key"), &error);
    if (!key) return fail(error);
    if (auto refused = check_shell_trusts(o.at("shell"), *key, o.at("key"))) return fail(refused->text);
    auto files = app_files(o.at("app"), &error);
    if (!files) return fail(error);
    if (auto refused = check_names(*files)) return fail(refused->text);
    const auto find_file = [&files](std::string_view name) {
        return std::find_if(files->begin(), files->end(), [name](const auto& f) { return f.name == name; });
    };
    const auto config = find_file("app-config.json");
    if (config == files->end()) return fail(fmt::format("{} has no app-config.json", o.at("app")));
    auto config_text = read_whole(config->path);
    if (!config_text) return fail(fmt::format("cannot read {}", config->path.string()));
    auto parsed = parse_app_config(*config_text);
    if (auto* message = std::get_if<std::string>(&parsed)) return fail("app-config.json is not valid: " + *message);
    // The shell opens index.html first; without it the app would show only the page of a damaged bundle.
    if (find_file("index.html") == files->end()) return fail(fmt::format("{} has no index.html, the page the app opens on", o.at("app")));

    if (auto missing = out_folder_exists(o.at("out"))) return fail(missing->text);
    auto part = PartFile::create(o.at("out"));
    if (!part) return fail(fmt::format("cannot create {}.part: {}", o.at("out"), part.error().text));
    // The mode given to open is filtered by the umask; the bundle must have exactly this one.
    if (::fchmod(part->fd(), 0755) != 0)
        return fail(fmt::format("cannot set the mode of {}: {}", part->path(), last_os_error_text()));
    // On any failure the part file goes with `part`, so no bundle the shell could not load is ever left.
    auto length = write_bundle(part->fd(), part->path(), o.at("shell"), *files, *key);
    if (!length) return fail(length.error().text);
    if (auto failed = part->commit())
        return fail(fmt::format("cannot rename {} onto {}: {}", part->path(), o.at("out"), failed->text));
    std::printf("%s: %zu assets, %llu payload bytes\n", o.at("out").c_str(), files->size(),
                static_cast<unsigned long long>(*length));
    // Which shell went in, and its weight: a development shell with its debug information is ten times a
    // stripped release one.
    std::error_code ec;
    std::printf("shell: %s, %.1f MB\n", fs::absolute(o.at("shell"), ec).c_str(),
                static_cast<double>(fs::file_size(o.at("shell"), ec)) / 1e6);
    return 0;
}

// Loads the bundle as its own shell will: with the key that the executable before the payload holds.
// One descriptor for the key and the bundle, so both come from the same file; a pipe or a device is
// refused before anything waits on it.
int verify(const fs::path& file) {
    auto opened = overlay_loader::open_bundle_file(file);
    if (!opened) return fail(fmt::format("cannot read {}: {}", file.string(), opened.error().text));
    const UniqueFd fd = std::move(*opened);
    auto found = overlay_loader::find_payload(fd.get());
    if (auto* error = std::get_if<BundleError>(&found)) return fail(error->message());
    auto key = trusted_key(fd.get(), std::get<overlay_loader::PayloadPlace>(found).offset, file);
    if (!key) return fail(key.error().text);
    auto loaded = overlay_loader::load_bundle_from(fd.get(), *key);
    if (auto* error = std::get_if<BundleError>(&loaded))
        return fail(fmt::format("{} (its shell trusts the bundle key {})", error->message(), key_name(*key)));
    const auto& bundle = std::get<overlay_loader::AppBundle>(loaded);
    std::printf("%zu assets, title '%s', signed with the bundle key its shell trusts: %s\n", bundle.assets.size(),
                bundle.config.title.c_str(), key_name(*key).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty()) return fail(kUsage, 2);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "keygen") {
        if (auto o = options(rest, {"out"})) return keygen(o->at("out"));
    } else if (args[0] == "pack") {
        if (auto o = options(rest, {"key", "shell", "app", "out"})) return pack(*o);
    } else if (args[0] == "verify") {
        if (rest.size() == 1) return verify(rest[0]);
    }
    return fail(kUsage, 2);
}
