/*
 * Cuts a stream into blocks that worker threads compress independently, then hands the results on
 * in their original order. Each block is primed with the end of the one before and, unless it is
 * the last, ends on a byte boundary, so the pieces joined together form one raw deflate stream.
 * items_ queues blocks and actions alike, and pump takes them from the front on the calling
 * thread. The first failure stays in failure_: later results are discarded, later actions are not
 * run, and further calls return it.
 */
#include "support/deflate_pipeline.hpp"

#include <zlib.h>

#include <chrono>
#include <utility>

namespace tamrik {
namespace {

constexpr std::size_t kBlockSize = 128 * 1024;
constexpr std::size_t kWindowSize = 32 * 1024;

// One deflate state per worker thread, reset between blocks rather than built anew.
class ThreadDeflater {
public:
    ~ThreadDeflater() {
        if (ready_) deflateEnd(&stream_);
    }
    // Returns a state ready for a new block, or null if zlib cannot provide one. A change of level
    // needs a new state, as a reset keeps the old level.
    z_stream* get(int level) {
        if (ready_ && level_ != level) {
            deflateEnd(&stream_);
            ready_ = false;
        }
        if (!ready_) {
            stream_ = {};
            // Negative window bits select raw deflate, without the zlib header and trailer that
            // would break up the joined blocks.
            if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
            ready_ = true;
            level_ = level;
        } else if (deflateReset(&stream_) != Z_OK) {
            return nullptr;
        }
        return &stream_;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    int level_ = 0;
};

DeflatePipeline::Block compress_block(int level, const std::string& input, const std::string& dictionary,
                                      bool last) {
    thread_local ThreadDeflater deflater;
    DeflatePipeline::Block block;
    block.size = input.size();
    block.crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(input.data()), input.size()));
    // The dictionary has to be set after the reset and before the first deflate call.
    z_stream* stream = deflater.get(level);
    if (!stream ||
        (!dictionary.empty() &&
         deflateSetDictionary(stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                              static_cast<uInt>(dictionary.size())) != Z_OK)) {
        block.failed = true;
        return block;
    }
    // The bound may not cover the marker of a sync flush, hence the margin; the loop grows the
    // buffer if that is still too little.
    block.compressed.resize(deflateBound(stream, input.size()) + 64);
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream->avail_in = static_cast<uInt>(input.size());
    std::size_t produced = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        stream->next_out = reinterpret_cast<Bytef*>(block.compressed.data() + produced);
        stream->avail_out = static_cast<uInt>(block.compressed.size() - produced);
        const int rc = deflate(stream, flush);
        produced = block.compressed.size() - stream->avail_out;
        // A sync flush is complete only when output space is left over; a full buffer may mean
        // that more is pending. Z_BUF_ERROR just asks for more room.
        if (rc == Z_STREAM_END || (!last && rc == Z_OK && stream->avail_out > 0)) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            block.failed = true;
            return block;
        }
        block.compressed.resize(block.compressed.size() * 2);
    }
    block.compressed.resize(produced);
    return block;
}

}  // namespace

// Limits memory: with 4 workers, at most 9 blocks remain uncollected when pump returns.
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
    // Queued blocks share ownership of their consumer, so it outlives end_stream and the start of
    // another stream.
    consumer_ = std::make_shared<Consumer>(std::move(consumer));
    pending_.clear();
    dictionary_.clear();
}

// Unless `last` is set, pending_ must be full. The last block may be short or even empty, since
// the stream needs its final marker anyway.
void DeflatePipeline::submit(bool last) {
    std::string input;
    input.swap(pending_);
    pending_.reserve(kBlockSize);
    // Full blocks are never shorter than the window, so the next block's dictionary is this block's tail.
    std::string dictionary = std::exchange(dictionary_, last ? std::string() : input.substr(input.size() - kWindowSize));
    // Copied so that the worker's task does not touch the pipeline object.
    const int level = level_;
    items_.push_back(Item{pool_.submit([level, input = std::move(input), dictionary = std::move(dictionary), last] {
                              return compress_block(level, input, dictionary, last);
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
    dictionary_.clear();
    return pump(false);
}

// Blocks already queued still reach their consumer, and no final block follows, so the caller has
// to discard the unfinished output.
void DeflatePipeline::cancel_stream() {
    consumer_.reset();
    pending_.clear();
    dictionary_.clear();
}

// Runs the action at once if nothing is ahead of it, otherwise during a later call.
Status DeflatePipeline::then(Action action) {
    items_.push_back(Item{{}, nullptr, std::move(action)});
    return pump(false);
}

Status DeflatePipeline::drain() { return pump(true); }

// The item stays at the front while its action or consumer runs, so neither may call back into the
// pipeline: it would meet the same item again.
Status DeflatePipeline::pump(bool wait_all) {
    while (!items_.empty()) {
        Item& item = items_.front();
        if (item.action) {
            if (!failure_) failure_ = item.action();
            items_.pop_front();
            continue;
        }
        const bool must_wait = wait_all || in_flight_ > max_in_flight_;
        // Without a need to wait, an unfinished front block stops the loop, even if later ones are
        // ready, to keep the order.
        if (!must_wait && item.block.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
        // Collected even after a failure, so that in_flight_ stays correct and the queue empties.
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
