/*
 * Turns the generated table of Brotli-compressed files into a map that is searched by key, and
 * decompresses an entry only when it is asked for. built_in fills the map and the global hash list
 * in one pass; get finds the compressed bytes and passes them to brotli_decompress. The map holds
 * spans over the generated data, not copies, so that data must outlive every FrontendFiles.
 */
#include "config/frontend_files.hpp"

#include <brotli/decode.h>

#include <memory>
#include <string>
#include <utility>

#include "window_shell/embedded_data.hpp"

namespace tamrik::generated {
std::span<const embedded::CompressedFile> frontend_files();
}

namespace tamrik::frontend_files {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    // No decoder could be allocated; the caller sees the same empty result as for a damaged
    // stream.
    if (!decoder) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    std::uint8_t chunk[64 * 1024];
    // The input position carries over between passes while the chunk is offered afresh, so 150 KiB
    // of output arrives as 64, 64 and 22 KiB.
    for (;;) {
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
        // Bytes left after the end of the stream refuse the whole input.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // error or truncated input
    }
}

FrontendFiles FrontendFiles::built_in() {
    FrontendFiles files;
    for (const auto& file : generated::frontend_files()) {
        // Appended, not "/" + std::string(...), of which GCC 12's -O3 warns wrongly (-Wrestrict).
        std::string key = "/";
        key += file.key;
        // A table key "main.js" is stored as "/main.js"; a repeated key would keep its first
        // content.
        files.files_.emplace(std::move(key), file.brotli);
        files.global_hashes_.push_back(ScriptHash{file.sha256_hash});
    }
    return files;
}

std::optional<std::vector<std::uint8_t>> FrontendFiles::get(std::string_view key) const {
    const auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return brotli_decompress(it->second);
}

std::vector<ScriptHash> FrontendFiles::script_hashes(std::string_view html_key) const {
    std::vector<ScriptHash> hashes = global_hashes_;
    if (const auto it = page_hashes_.find(html_key); it != page_hashes_.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
}

}  // namespace tamrik::frontend_files
