// The built-in front-end files: scripts of the front-end folder stored Brotli-compressed in the program,
// with their script hashes. The window shell's asset provider; no window of the shell loads them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik::frontend_files {

struct ScriptHash {
    std::string_view value;  // "'sha256-...'"
};

class FrontendFiles {
public:
    // The files built into the program.
    static FrontendFiles built_in();

    // The decompressed content of a file key ("/main.js"), decompressed anew on every call; none for a
    // key that is not in the table.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // Every key with its compressed content.
    const std::map<std::string, std::span<const std::uint8_t>, std::less<>>& list() const { return files_; }

    // The global script hashes followed by the page's own (there are none).
    std::vector<ScriptHash> script_hashes(std::string_view html_key) const;

private:
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> files_;
    std::vector<ScriptHash> global_hashes_;
    std::map<std::string, std::vector<ScriptHash>, std::less<>> page_hashes_;
};

// Decompresses a whole Brotli (RFC 7932) stream; none when it is not a valid, complete stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace tamrik::frontend_files
