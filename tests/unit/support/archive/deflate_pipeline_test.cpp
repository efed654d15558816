// The blocks of a pipelined deflate, joined in order, are one deflate stream that zlib's inflate reads
// back whole, with the CRC-32 zlib computes, and the same bytes whatever the number of threads.
#include "support/archive/deflate_pipeline.hpp"

#include <zlib.h>

#include <random>

#include <gtest/gtest.h>

namespace tamrik {
namespace {

constexpr std::size_t kBlock = 128 * 1024;

std::string content(const std::string& kind, std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size) * 31 + static_cast<unsigned>(kind.size()));
    std::string out;
    out.reserve(size);
    if (kind == "zeros") {
        out.assign(size, '\0');
    } else if (kind == "random") {
        while (out.size() < size) out.push_back(static_cast<char>(random()));
    } else {  // text: words, numbers and now and then a burst of noise
        static const char* const words[] = {"deflate ", "block ", "window ", "stream ", "the ", "of ", "\n"};
        while (out.size() < size) {
            const unsigned pick = random() % 10;
            if (pick < 7) out += words[pick];
            else if (pick < 9) out += std::to_string(random() % 100000) + ",";
            else
                for (int i = 0; i < 40; ++i) out.push_back(static_cast<char>(random()));
        }
        out.resize(size);
    }
    return out;
}

struct Deflated {
    std::string bytes;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// Writes each input as one stream, in pieces of `piece` bytes, on a pool of `threads` workers.
std::vector<Deflated> deflate_streams(const std::vector<std::string>& inputs, std::size_t threads, std::size_t piece) {
    WorkerPool pool(threads);
    DeflatePipeline pipeline(6, pool);
    std::vector<Deflated> out(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Deflated* target = &out[i];
        pipeline.begin_stream([target](const DeflatePipeline::Block& block) -> Status {
            target->bytes += block.compressed;
            target->crc = static_cast<std::uint32_t>(crc32_combine(target->crc, block.crc, static_cast<z_off_t>(block.size)));
            target->size += block.size;
            return std::nullopt;
        });
        std::string_view left = inputs[i];
        while (!left.empty()) {
            const std::size_t take = std::min(piece, left.size());
            EXPECT_FALSE(pipeline.write(left.substr(0, take)));
            left.remove_prefix(take);
        }
        EXPECT_FALSE(pipeline.end_stream());
    }
    EXPECT_FALSE(pipeline.drain());
    return out;
}

std::string inflate_raw(const std::string& deflated, std::size_t expected_size, int* rc) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    std::string out(expected_size + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    *rc = inflate(&stream, Z_FINISH);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

TEST(DeflatePipeline, JoinedBlocksInflateToTheInput) {
    // Sizes around the block size, where the last block is empty, tiny or full; many blocks, so that the
    // stream ends of the blocks fall on every bit position.
    const std::size_t sizes[] = {0, 1, 1000, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, 37 * kBlock + 4099};
    std::vector<std::string> inputs;
    std::vector<std::string> labels;
    for (const char* kind : {"text", "random", "zeros"})
        for (std::size_t size : sizes) {
            inputs.push_back(content(kind, size));
            labels.push_back(std::string(kind) + " of " + std::to_string(size) + " bytes");
        }
    const auto threaded = deflate_streams(inputs, 4, 70000);
    const auto inline_run = deflate_streams(inputs, 0, 8192);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        int rc = 0;
        const std::string back = inflate_raw(threaded[i].bytes, inputs[i].size(), &rc);
        EXPECT_EQ(rc, Z_STREAM_END);
        EXPECT_TRUE(back == inputs[i]);
        EXPECT_EQ(threaded[i].size, inputs[i].size());
        EXPECT_EQ(threaded[i].crc, crc32_z(0, reinterpret_cast<const Bytef*>(inputs[i].data()), inputs[i].size()));
        EXPECT_TRUE(threaded[i].bytes == inline_run[i].bytes) << "the output depends on the thread count";
    }
    // The largest text comes out no larger than zlib's level 6 makes it in one piece, give or take 2 %.
    const std::size_t largest_text = std::size(sizes) - 1;
    uLongf zlib_size = compressBound(static_cast<uLong>(inputs[largest_text].size()));
    std::string zlib_out(zlib_size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(zlib_out.data()), &zlib_size,
                        reinterpret_cast<const Bytef*>(inputs[largest_text].data()),
                        static_cast<uLong>(inputs[largest_text].size()), 6),
              Z_OK);
    EXPECT_LE(static_cast<double>(threaded[largest_text].bytes.size()), 1.02 * static_cast<double>(zlib_size - 6));
}

}  // namespace
}  // namespace tamrik
