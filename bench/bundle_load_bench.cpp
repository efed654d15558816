// Loads an app bundle ROUNDS times, either as the shell does (verify and unpack into the asset map) or
// as the floor of that work: the same payload read from the file, hashed with SHA-512 and inflated by
// zlib into one buffer that holds the whole output (the shell keeps every byte it unpacks, so the floor
// lands them in fresh memory too), with nothing else. "scratch" inflates into a reused 32 KiB buffer and
// so leaves out the cost of keeping the output.
//
//   bundle-load-bench FILE shell|floor|scratch ROUNDS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/sha.h>
#include <zlib.h>

#include "core/bundle_format.hpp"
#include "core/overlay_loader.hpp"

namespace {

std::size_t floor_once(const char* path, bool keep_output) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in.tellg());
    std::string trailer(tamrik::bundle_format::kTrailerSize, '\0');
    in.seekg(static_cast<std::streamoff>(size - trailer.size()));
    in.read(trailer.data(), static_cast<std::streamsize>(trailer.size()));
    std::uint64_t length = 0;
    std::memcpy(&length, trailer.data() + tamrik::bundle_format::kLengthOffset, 8);  // little-endian host
    std::string payload(length, '\0');
    in.seekg(static_cast<std::streamoff>(size - trailer.size() - length));
    in.read(payload.data(), static_cast<std::streamsize>(length));

    unsigned char digest[SHA512_DIGEST_LENGTH];
    SHA512(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);

    // The gzip trailer's last four bytes: the output size (modulo 2^32).
    std::uint32_t output_size = 0;
    std::memcpy(&output_size, payload.data() + payload.size() - 4, 4);
    std::string out(keep_output ? output_size : 32 * 1024, '\0');

    struct Inflater {
        z_stream z{};
        ~Inflater() { inflateEnd(&z); }
    } inflater;
    z_stream& z = inflater.z;
    inflateInit2(&z, 16 + MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(payload.data());
    z.avail_in = static_cast<uInt>(payload.size());
    std::size_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        const std::size_t at = keep_output ? total : 0;
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(out.size() - at);
        rc = inflate(&z, Z_NO_FLUSH);
        total += out.size() - at - z.avail_out;
        if (keep_output && total == out.size()) break;
    }
    return total + digest[0] + static_cast<unsigned char>(out[total / 2 % out.size()]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bundle-load-bench FILE shell|floor|scratch ROUNDS\n");
        return 2;
    }
    const std::string mode = argv[2];
    const int rounds = std::atoi(argv[3]);
    std::size_t sink = 0;
    for (int i = 0; i < rounds; ++i) {
        if (mode == "floor" || mode == "scratch") {
            sink += floor_once(argv[1], mode == "floor");
        } else {
            auto loaded = tamrik::overlay_loader::load_bundle_from(argv[1]);
            if (auto* error = std::get_if<tamrik::BundleError>(&loaded)) {
                std::fprintf(stderr, "%s\n", error->message().c_str());
                return 1;
            }
            sink += std::get<tamrik::overlay_loader::AppBundle>(loaded).assets.size();
        }
    }
    return sink == 0 ? 1 : 0;
}
