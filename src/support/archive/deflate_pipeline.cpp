#include "support/archive/deflate_pipeline.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace tamrik {
namespace {

constexpr std::size_t kBlockSize = 128 * 1024;

// libdeflate only writes whole streams: one compressor per worker thread and level, kept between blocks.
class ThreadCompressor {
public:
    libdeflate_compressor* get(int level) {
        if (!compressor_ || level_ != level) {
            compressor_.reset(libdeflate_alloc_compressor(level));
            level_ = level;
        }
        return compressor_.get();
    }

private:
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    std::unique_ptr<libdeflate_compressor, Free> compressor_;
    int level_ = 0;
};

// Walks a block's deflate stream block by block with zlib's inflate, to find where its last deflate block
// starts and where the stream ends, to the bit.
class ThreadBoundaryFinder {
public:
    ~ThreadBoundaryFinder() {
        if (ready_) inflateEnd(&stream_);
    }
    struct Boundaries {
        std::uint64_t last_header_bit = 0;
        std::uint64_t end_bit = 0;
    };
    std::optional<Boundaries> find(const std::string& deflated) {
        if (!ready_) {
            stream_ = {};
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return std::nullopt;
            ready_ = true;
        } else if (inflateReset(&stream_) != Z_OK) {
            return std::nullopt;
        }
        scratch_.resize(kBlockSize);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
        stream_.avail_in = static_cast<uInt>(deflated.size());
        Boundaries found;
        bool ended = false;
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(scratch_.data());
            stream_.avail_out = static_cast<uInt>(scratch_.size());
            // Z_BLOCK returns at every block boundary; data_type then holds the unused bits of the last
            // byte read (low 3 bits), 64 once the final block has been read, 128 at a boundary.
            const int rc = inflate(&stream_, Z_BLOCK);
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK) return std::nullopt;
            if (stream_.data_type & 128) {
                const std::uint64_t bit = (deflated.size() - stream_.avail_in) * std::uint64_t{8} - (stream_.data_type & 7);
                if (stream_.data_type & 64) {
                    found.end_bit = bit;
                    ended = true;
                } else {
                    found.last_header_bit = bit;
                }
            }
        }
        if (!ended || (found.end_bit + 7) / 8 != deflated.size()) return std::nullopt;
        return found;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    std::string scratch_;
};

// Turns a whole deflate stream into a piece that another can follow: the final-block flag of its last
// block is cleared, and an empty stored block (3 header bits, padding, 00 00 FF FF) brings it to a byte
// boundary, as zlib's sync flush does.
bool open_stream_end(std::string& deflated) {
    thread_local ThreadBoundaryFinder finder;
    const auto found = finder.find(deflated);
    if (!found) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(deflated.data());
    bytes[found->last_header_bit / 8] &= static_cast<unsigned char>(~(1u << (found->last_header_bit % 8)));
    const unsigned used_bits = static_cast<unsigned>(found->end_bit - (deflated.size() - 1) * 8);  // 1 to 8
    if (used_bits < 8) bytes[deflated.size() - 1] &= static_cast<unsigned char>((1u << used_bits) - 1);
    // The stored block's header bits are zeros: they go in the padding of the last byte when it has room.
    if (used_bits > 5) deflated.push_back('\0');
    deflated.append("\x00\x00\xFF\xFF", 4);
    return true;
}

// Blocks are compressed on their own, without the previous block's window: libdeflate has no preset
// dictionary, and its level 6 still comes out smaller than zlib's level 6 with one.
DeflatePipeline::Block compress_block(int level, const std::string& input, bool last) {
    thread_local ThreadCompressor compressors;
    DeflatePipeline::Block block;
    block.size = input.size();
    block.crc = libdeflate_crc32(0, input.data(), input.size());
    libdeflate_compressor* compressor = compressors.get(level);
    if (!compressor) {
        block.failed = true;
        return block;
    }
    // Room for the stored block that open_stream_end may add.
    block.compressed.resize(libdeflate_deflate_compress_bound(compressor, input.size()) + 5);
    const std::size_t produced = libdeflate_deflate_compress(compressor, input.data(), input.size(),
                                                             block.compressed.data(), block.compressed.size());
    block.compressed.resize(produced);
    if (produced == 0 || (!last && !open_stream_end(block.compressed))) block.failed = true;
    return block;
}

}  // namespace

DeflatePipeline::DeflatePipeline(int level, WorkerPool& pool)
    : level_(level), pool_(pool), max_in_flight_(2 * pool.size() + 1) {
    pending_.reserve(kBlockSize);
}

DeflatePipeline::~DeflatePipeline() {
    // Workers may still hold blocks of this pipeline: wait for them before the queue goes.
    for (auto& item : items_)
        if (item.block.valid()) item.block.wait();
}

void DeflatePipeline::begin_stream(Consumer consumer) {
    consumer_ = std::make_shared<Consumer>(std::move(consumer));
    pending_.clear();
}

void DeflatePipeline::submit(bool last) {
    std::string input;
    input.swap(pending_);
    pending_.reserve(kBlockSize);
    const int level = level_;
    items_.push_back(Item{pool_.submit([level, input = std::move(input), last] {
                              return compress_block(level, input, last);
                          }),
                          consumer_, nullptr});
    ++in_flight_;
}

Status DeflatePipeline::write(std::string_view data) {
    while (!data.empty()) {
        const std::size_t room = kBlockSize - pending_.size();
        const std::size_t take = std::min(room, data.size());
        pending_.append(data.substr(0, take));
        data.remove_prefix(take);
        if (pending_.size() == kBlockSize) {
            submit(false);
            if (auto failed = pump(false)) return failed;
        }
    }
    return failure_;
}

Status DeflatePipeline::end_stream() {
    submit(true);
    consumer_.reset();
    return pump(false);
}

void DeflatePipeline::cancel_stream() {
    consumer_.reset();
    pending_.clear();
}

Status DeflatePipeline::then(Action action) {
    items_.push_back(Item{{}, nullptr, std::move(action)});
    return pump(false);
}

Status DeflatePipeline::drain() { return pump(true); }

Status DeflatePipeline::pump(bool wait_all) {
    while (!items_.empty()) {
        Item& item = items_.front();
        if (item.action) {
            if (!failure_) failure_ = item.action();
            items_.pop_front();
            continue;
        }
        const bool must_wait = wait_all || in_flight_ > max_in_flight_;
        if (!must_wait && item.block.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
        const Block block = item.block.get();
        --in_flight_;
        if (!failure_) {
            if (block.failed) failure_ = Failure{"deflate failed: out of memory"};
            else failure_ = (*item.consumer)(block);
        }
        items_.pop_front();
    }
    return failure_;
}

}  // namespace tamrik
