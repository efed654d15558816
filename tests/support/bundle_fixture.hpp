// Bundles made by tests: a scratch folder, the repository's development key, and files laid out as an
// executable with a bundle appended.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/bundle_writer.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string(name) + " is not set (run the tests through ctest)");
    return value;
}

// The development key the repository carries; a default build trusts its public half.
inline const bundle_writer::SigningKey& dev_key() {
    static const bundle_writer::SigningKey key = [] {
        std::string error;
        auto loaded = bundle_writer::SigningKey::load_pem(env_path("TAMRIK_DEV_BUNDLE_KEY"), &error);
        if (!loaded) throw std::runtime_error(error);
        return *loaded;
    }();
    return key;
}

inline std::string dev_public_text() { return dev_key().public_key_text() + "\n"; }

// Some stand-in image bytes that never start with "MZ".
inline std::string fake_image() { return "\x7f" "ELF" + std::string(300, 'x'); }

inline std::string config_json(std::string_view title = "Test App", std::string_view version = "1.2.3") {
    return "{\"title\":\"" + std::string(title) + "\",\"version\":\"" + std::string(version) + "\"}";
}

// A gzip payload of a tar of these entries.
inline std::string payload_of(const std::vector<bundle_writer::TarEntry>& entries) {
    return bundle_writer::gzip(bundle_writer::tar_archive(entries));
}

// image + one zero byte + payload + trailer signed with the development key.
inline std::string signed_file(std::string_view payload, std::string_view image = fake_image()) {
    return std::string(image) + '\0' + bundle_writer::signed_overlay(dev_key(), payload);
}

inline std::vector<bundle_writer::TarEntry> minimal_app() {
    return {{"index.html", '0', "<h1>hello</h1>"}, {"app-config.json", '0', config_json()}};
}

}  // namespace tamrik::testing
