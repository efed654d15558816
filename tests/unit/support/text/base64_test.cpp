#include "support/text/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string plain(std::string_view bytes) {
    std::string out(base64::encoded_length(bytes.size()), '\0');
    base64::encode_plain(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return out;
}

TEST(Base64Encode, KnownVectors) {
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFB\xEF\xBE", "++++"},
        {"\xFF\xFF\xFF", "////"},
        // 48 bytes: a vector step and the plain tail, every symbol once, in order.
        {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8B\x30\xD3\x8F\x41\x14\x93\x51\x55\x97\x61\x96\x9B\x71\xD7\x9F"
                     "\x82\x18\xA3\x92\x59\xA7\xA2\x9A\xAB\xB2\xDB\xAF\xC3\x1C\xB3\xD3\x5D\xB7\xE3\x9E\xBB\xF3\xDF\xBF",
                     48),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64::encode(c.bytes), c.text);
        EXPECT_EQ(plain(c.bytes), c.text);
    }
}

// The vector encoder takes 24 bytes a step and leaves the rest to the plain one: every length around
// those steps, and every byte value in every position of a group, must give the plain encoder's text.
TEST(Base64Encode, VectorPathMatchesPlainEncoder) {
    for (std::size_t size = 0; size <= 200; ++size) {
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        ASSERT_EQ(base64::encode(bytes), plain(bytes)) << "size " << size;
    }
    std::string all;
    for (int shift = 0; shift < 3; ++shift) {
        all.append(static_cast<std::size_t>(shift), 'x');
        for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
    }
    EXPECT_EQ(base64::encode(all), plain(all));
    const std::string large = random_bytes((1 << 20) + 7, 99);
    EXPECT_EQ(base64::encode(large), plain(large));
    // Written in place, at an odd offset of a larger buffer, nothing beyond the text is touched.
    std::string buffer(base64::encoded_length(large.size()) + 9, '#');
    base64::encode_to(large, buffer.data() + 3);
    EXPECT_EQ(buffer.substr(0, 3), "###");
    EXPECT_EQ(buffer.substr(3, buffer.size() - 9), plain(large));
    EXPECT_EQ(buffer.substr(buffer.size() - 6), "######");
}

TEST(Base64Encode, PiecesOfWholeGroupsAppendToTheWholeText) {
    const std::string bytes = random_bytes(100'003, 7);
    std::string pieces;
    for (std::size_t at = 0; at < bytes.size(); at += 3 * 1001)
        base64::encode_append(pieces, std::string_view(bytes).substr(at, 3 * 1001));
    EXPECT_EQ(pieces, base64::encode(bytes));
    EXPECT_EQ(base64::decode(pieces), bytes);
}

// Python's own encoder reads the same bytes from a file.
TEST(Base64Encode, AgreesWithPython) {
    testing::ScratchFolder scratch;
    const std::string bytes = random_bytes(300'001, 3);
    const std::string path = scratch.write("bytes", bytes);
    const auto python = testing::run_program(
        {"/usr/bin/python3", "-c",
         "import base64, sys; sys.stdout.write(base64.b64encode(open(sys.argv[1], 'rb').read()).decode())", path});
    ASSERT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(base64::encode(bytes), python.out);
}

}  // namespace
}  // namespace tamrik
