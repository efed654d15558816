#include "secrets/encrypted_storage.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

#include "support/io/file_system.hpp"
#include "support/io/in_flight_file.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"
#include "support/json/json.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

#ifndef TAMRIK_SETTINGS_SALT
#error "TAMRIK_SETTINGS_SALT must be set by the build"
#endif

namespace tamrik::encrypted_storage {
namespace {

// The salt is a build setting: every build that is to read another's files must use the same one.
constexpr std::string_view kStorageSalt = TAMRIK_SETTINGS_SALT;
constexpr std::string_view kMachineIdFiles[] = {"/var/lib/dbus/machine-id", "/etc/machine-id"};
// The cipher tells nothing about why a tag does not verify, and neither do we.
constexpr std::string_view kCipherRefused = "the authentication tag does not match";

std::atomic<std::uint64_t> temporary_counter{0};

// Keys and plaintexts do not outlive their use in freed memory; the compiler may not drop this store.
void wipe(void* data, std::size_t size) { ::explicit_bzero(data, size); }

// Nettle rather than OpenSSL: the shell has Nettle loaded from its start (the bundle check), and
// OpenSSL's libraries would stay resident in every shell for this file alone.
// The cipher state with its key schedule, wiped when it goes.
struct Cipher {
    gcm_aes256_ctx context;
    Cipher(const StorageKey& key, const unsigned char* nonce) {
        gcm_aes256_set_key(&context, key.data());
        gcm_aes256_set_iv(&context, kNonceLength, nonce);
    }
    ~Cipher() { wipe(&context, sizeof context); }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
};

// A variable that is set and not empty.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_folder() {
    if (auto home = environment("HOME")) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> data_folder() {
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && xdg->front() == '/') return xdg;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return fs::join(*home, ".local/share");
}

Result<std::string> read_machine_id() {
    std::string last_error;
    for (std::string_view path : kMachineIdFiles) {
        auto text = fs::read_file(std::string(path));
        if (!text) {
            last_error = text.error().text;
            continue;
        }
        if (!utf8::is_valid(*text)) {
            last_error = std::string(fs::kNotUtf8);
            continue;
        }
        return std::string(white_space::trim(*text));
    }
    return Failure{fmt::format("Failed to get machine ID: {}", last_error)};
}

Status write_through_temporary(const std::string& target, std::string_view bytes) {
    auto name = fs::file_name(target);
    std::string base = name && utf8::is_valid(*name) ? std::string(*name) : std::string("storage");
    std::string folder = fs::parent(target).value_or("");
    std::string temporary =
        fs::join(folder.empty() ? "." : folder,
                 fmt::format("{}.{}.{}.tmp", base, ::getpid(), temporary_counter.fetch_add(1)));
    auto failed = [](std::string error) -> Status {
        return Failure{fmt::format("Failed to write encrypted file: {}", error)};
    };
    // Known to the exit from before it exists: an exit during the write removes it, and the old file stays.
    const auto in_flight = InFlightFile::begin(temporary);
    if (!in_flight) return failed(std::string(InFlightFile::kExitingText));
    UniqueFd fd;
    // The file holds secrets: only its owner may read it.
    const bool going_on = in_flight->create([&] {
        fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        return static_cast<bool>(fd);
    });
    if (!going_on) return failed(std::string(InFlightFile::kExitingText));
    if (!fd) return failed(last_os_error_text());
    auto fail = [&](std::string error) -> Status {
        in_flight->remove();
        return failed(std::move(error));
    };
    if (auto error = fs::write_all(fd.get(), bytes)) return fail(error->text);
    if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
    if (fd.close() != 0) return fail(last_os_error_text());
    if (auto error = in_flight->move_unless_cancelled([&]() -> Status {
            if (::rename(temporary.c_str(), target.c_str()) != 0) return Failure{last_os_error_text()};
            return std::nullopt;
        }))
        return fail(error->text);
    fs::sync_folder_after_rename(target);
    return std::nullopt;
}

}  // namespace

// ---- the format ----

StorageKey storage_key_for(std::string_view machine_id) {
    std::string input(machine_id);
    input.append(kStorageSalt);
    StorageKey key;
    sha256_ctx hash;
    sha256_init(&hash);
    sha256_update(&hash, input.size(), reinterpret_cast<const std::uint8_t*>(input.data()));
    sha256_digest(&hash, key.size(), key.data());
    wipe(&hash, sizeof hash);
    wipe(input.data(), input.size());
    return key;
}

std::string storage_json(const SecureStorage& storage) { return json::write(record::encode(storage)); }

Result<SecureStorage> parse_storage_json(std::string_view text) {
    // With the reader's notes the decoder refuses a field given twice and names where each fault stands.
    json::SourceNotes notes;
    notes.positions = true;
    json::ParseOptions options;
    options.reject_bom = true;
    options.notes = &notes;
    json::ParseError parse_error;
    auto value = json::parse(text, &parse_error, options);
    if (!value) return Failure{parse_error.message};
    std::string decode_error;
    auto storage = record::try_decode<SecureStorage>(*value, &decode_error, &notes);
    if (!storage) return Failure{decode_error};
    return std::move(*storage);
}

Result<std::string> seal(const StorageKey& key, const std::array<unsigned char, kNonceLength>& nonce,
                         std::string_view plaintext) {
    auto refused = [](std::string_view why) { return Failure{fmt::format("Encryption failed: {}", why)}; };
    // GCM with a 32-bit block counter seals at most 2^36 - 32 bytes under one nonce.
    if (plaintext.size() > (std::uint64_t{1} << 36) - 32 || plaintext.size() > static_cast<std::size_t>(INT32_MAX))
        return refused("the plaintext is longer than the cipher allows");
    std::string out(kNonceLength + plaintext.size() + kTagLength, '\0');
    std::copy(nonce.begin(), nonce.end(), out.begin());
    auto* sealed = reinterpret_cast<std::uint8_t*>(out.data() + kNonceLength);
    Cipher cipher(key, nonce.data());
    gcm_aes256_encrypt(&cipher.context, plaintext.size(), sealed, reinterpret_cast<const std::uint8_t*>(plaintext.data()));
    gcm_aes256_digest(&cipher.context, kTagLength, sealed + plaintext.size());
    return out;
}

Result<std::string> open_sealed(const StorageKey& key, std::string_view file_bytes) {
    if (file_bytes.size() < kNonceLength) return Failure{"Invalid encrypted data: too short"};
    auto refused = [] { return Failure{fmt::format("Decryption failed: {}", kCipherRefused)}; };
    std::string_view rest = file_bytes.substr(kNonceLength);
    if (rest.size() < kTagLength || rest.size() - kTagLength > static_cast<std::size_t>(INT32_MAX)) return refused();
    std::string_view ciphertext = rest.substr(0, rest.size() - kTagLength);
    std::string_view tag = rest.substr(ciphertext.size());
    std::string plaintext(ciphertext.size(), '\0');
    Cipher cipher(key, reinterpret_cast<const std::uint8_t*>(file_bytes.data()));
    gcm_aes256_decrypt(&cipher.context, ciphertext.size(), reinterpret_cast<std::uint8_t*>(plaintext.data()),
                       reinterpret_cast<const std::uint8_t*>(ciphertext.data()));
    std::array<std::uint8_t, kTagLength> computed;
    gcm_aes256_digest(&cipher.context, computed.size(), computed.data());
    // The tags are compared in constant time; the plaintext is used only after its tag verifies.
    if (!memeql_sec(computed.data(), tag.data(), computed.size())) {
        wipe(plaintext.data(), plaintext.size());
        return refused();
    }
    return plaintext;
}

// ---- the file ----

Result<std::string> storage_path() {
    auto data = data_folder();
    if (!data) return Failure{"Could not determine local data directory"};
    std::string folder = fs::join(*data, kStorageFolderName);
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0) {
        if (auto error = fs::create_dir_all(*data)) return Failure{fmt::format("Failed to create storage directory: {}", error->text)};
        // The folder holds secrets: only its owner may enter it.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return Failure{fmt::format("Failed to create storage directory: {}", last_os_error_text())};
    }
    return fs::join(folder, kStorageFileName);
}

Result<StorageKey> derive_storage_key() {
    auto machine_id = read_machine_id();
    if (!machine_id) return machine_id.error();
    return storage_key_for(*machine_id);
}

Result<SecureStorage> load_storage() {
    auto path = storage_path();
    if (!path) return path.error();
    struct stat status;
    // Only a file that is not there means an empty store. Any other failure is reported, so that no
    // writer saves defaults over settings it could not read.
    if (::stat(path->c_str(), &status) != 0 && errno == ENOENT) return SecureStorage{};
    auto bytes = fs::read_file(*path);
    if (!bytes) return Failure{fmt::format("Failed to read encrypted file: {}", bytes.error().text)};
    if (bytes->size() < kNonceLength) return Failure{"Invalid encrypted data: too short"};
    auto key = derive_storage_key();
    if (!key) return key.error();
    auto plaintext = open_sealed(*key, *bytes);
    wipe(key->data(), key->size());
    if (!plaintext) return plaintext.error();
    if (auto fault = utf8::first_fault(*plaintext))
        return Failure{fmt::format("Invalid UTF-8 in decrypted data: {}", utf8::fault_text(*fault))};
    auto storage = parse_storage_json(*plaintext);
    wipe(plaintext->data(), plaintext->size());
    if (!storage) return Failure{fmt::format("Failed to deserialize storage: {}", storage.error().text)};
    return storage;
}

Status save_storage(const SecureStorage& storage) {
    std::string text = storage_json(storage);
    // A text that is not UTF-8 would make the file unreadable for every later load.
    if (auto fault = utf8::first_fault(text))
        return Failure{fmt::format("Failed to serialize storage: a text is not UTF-8 ({})", utf8::fault_text(*fault))};
    auto key = derive_storage_key();
    if (!key) return key.error();
    std::array<unsigned char, kNonceLength> nonce;
    ssize_t got = -1;
    do got = ::getrandom(nonce.data(), nonce.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(nonce.size()))
        return Failure{fmt::format("Encryption failed: the system random source gave no nonce: {}",
                                   got < 0 ? last_os_error_text() : std::string("short read"))};
    auto sealed = seal(*key, nonce, text);
    wipe(key->data(), key->size());
    wipe(text.data(), text.size());
    if (!sealed) return sealed.error();
    auto path = storage_path();
    if (!path) return path.error();
    return write_through_temporary(*path, *sealed);
}

}  // namespace tamrik::encrypted_storage
