// The JSON reader and record decoding: any text either parses or fails with a position, and a parsed
// value decodes into request records or fails with a text, never anything else; what parses writes back
// to text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/database_query_built.hpp"
#include "files/compression_service.hpp"
#include "fuzz_file.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamrik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    json::ParseError error;
    auto parsed = json::parse(text, &error);
    if (!parsed) {
        if (error.message.empty()) fuzz::finding();
        return 0;
    }
    const std::string written = json::write(*parsed);
    auto again = json::parse(written, &error);
    if (!again || json::write(*again) != written) fuzz::finding();
    std::string fault;
    (void)record::try_decode<compression_service::CompressRequest>(*parsed, &fault);
    (void)record::try_decode<compression_service::DecompressRequest>(*parsed, &fault);
    (void)record::try_decode<database_service::SqliteSelectRequest>(*parsed, &fault);
    return 0;
}
