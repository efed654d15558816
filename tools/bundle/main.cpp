// tamrik-bundle: makes signing keys and signed app bundles, and checks a bundle with the shell's own loader.
//
//   tamrik-bundle keygen --out KEY
//   tamrik-bundle pack --key KEY --shell SHELL --app DIR --out OUT
//   tamrik-bundle verify FILE
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "core/app_config.hpp"
#include "core/bundle_writer.hpp"
#include "core/overlay_loader.hpp"

namespace fs = std::filesystem;
using namespace tamrik;

namespace {

constexpr const char* kUsage =
    "usage: tamrik-bundle keygen --out KEY | pack --key KEY --shell SHELL --app DIR --out OUT | verify FILE";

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

int keygen(const fs::path& out) {
    std::error_code ec;
    if (fs::exists(out, ec)) return fail(fmt::format("{} exists already; a signing key is never overwritten", out.string()));
    std::string error;
    auto key = bundle_writer::SigningKey::generate(&error);
    if (!key) return fail(error);
    if (auto fault = bundle_tool::write_file_atomically(out, key->private_pem(), 0600)) return fail(*fault);
    std::printf("%s\n", key->public_key_text().c_str());
    return 0;
}

// The app folder's regular files, sorted by path so that the same folder always packs the same way.
std::optional<std::vector<bundle_writer::TarEntry>> app_entries(const fs::path& dir, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        *error = fmt::format("{} is not a folder", dir.string());
        return std::nullopt;
    }
    std::vector<bundle_writer::TarEntry> entries;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto data = read_whole(it->path());
        if (!data) {
            *error = fmt::format("cannot read {}", it->path().string());
            return std::nullopt;
        }
        entries.push_back({fs::relative(it->path(), dir).generic_string(), '0', std::move(*data)});
    }
    if (ec) {
        *error = fmt::format("cannot list {}: {}", dir.string(), ec.message());
        return std::nullopt;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

int pack(const std::map<std::string, std::string>& o) {
    std::string error;
    auto key = bundle_writer::SigningKey::load_pem(o.at("key"), &error);
    if (!key) return fail(error);
    auto shell = read_whole(o.at("shell"));
    if (!shell) return fail(fmt::format("cannot read the shell {}", o.at("shell")));
    auto entries = app_entries(o.at("app"), &error);
    if (!entries) return fail(error);
    const auto config = std::find_if(entries->begin(), entries->end(), [](const auto& e) { return e.name == "app-config.json"; });
    if (config == entries->end()) return fail(fmt::format("{} has no app-config.json", o.at("app")));
    auto parsed = parse_app_config(config->data);
    if (auto* message = std::get_if<std::string>(&parsed)) return fail("app-config.json is not valid: " + *message);

    const std::string payload = bundle_writer::gzip(bundle_writer::tar_archive(*entries));
    // The shipped layout: the image, one zero byte, the payload and its trailer.
    std::string out = std::move(*shell);
    out += '\0';
    out += bundle_writer::signed_overlay(*key, payload);
    if (auto fault = bundle_tool::write_file_atomically(o.at("out"), out, 0755)) return fail(*fault);
    std::printf("%s: %zu assets, %zu payload bytes\n", o.at("out").c_str(), entries->size(), payload.size());
    return 0;
}

int verify(const fs::path& file) {
    auto loaded = overlay_loader::load_bundle_from(file);
    if (auto* error = std::get_if<BundleError>(&loaded)) return fail(error->message());
    const auto& bundle = std::get<overlay_loader::AppBundle>(loaded);
    std::printf("%zu assets, title '%s'\n", bundle.assets.size(), bundle.config.title.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty()) return fail(kUsage, 2);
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
