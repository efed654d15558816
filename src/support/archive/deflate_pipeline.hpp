// Raw deflate (RFC 1951) of one or more streams, cut into 128 KiB blocks that worker threads compress at
// once. Each block is compressed on its own and, but for a stream's last, ends on a byte boundary without
// the final-block flag, so the blocks joined in order form one valid deflate stream. Compressed blocks
// reach the stream's consumer in order on the caller's thread, interleaved with actions queued between
// them (headers, trailers). The output depends only on the input and the level, not on the thread count.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/threads/worker_pool.hpp"

namespace tamrik {

class DeflatePipeline {
public:
    struct Block {
        std::string compressed;
        std::uint32_t crc = 0;   // CRC-32 of the block's input
        std::uint64_t size = 0;  // bytes of input
        bool failed = false;
    };
    using Consumer = std::function<Status(const Block&)>;
    using Action = std::function<Status()>;

    DeflatePipeline(int level, WorkerPool& pool);
    ~DeflatePipeline();
    DeflatePipeline(const DeflatePipeline&) = delete;
    DeflatePipeline& operator=(const DeflatePipeline&) = delete;

    // Starts a stream whose compressed blocks go to `consumer`.
    void begin_stream(Consumer consumer);
    Status write(std::string_view data);
    // Compresses what is left and ends the deflate stream.
    Status end_stream();
    // Runs `action` once everything queued before it has been consumed.
    Status then(Action action);
    // Waits until everything queued has been consumed; the first failure met, if any.
    Status drain();
    // Forgets the stream in progress without ending it (its queued blocks are still consumed).
    void cancel_stream();

private:
    struct Item {
        std::future<Block> block;
        std::shared_ptr<Consumer> consumer;
        Action action;
    };
    void submit(bool last);
    Status pump(bool wait_all);

    int level_;
    WorkerPool& pool_;
    std::size_t max_in_flight_;
    std::size_t in_flight_ = 0;
    std::deque<Item> items_;
    std::shared_ptr<Consumer> consumer_;
    std::string pending_;
    Status failure_;
};

}  // namespace tamrik
