/*
 * Encodes an image through a fixed-size buffer into a part file and commits that file onto the
 * target as the last step. Each step returns its failure at once, so commit is reached only after
 * the encoder and the flush have both succeeded.
 */
#include "documents/images/image_save.hpp"

#include <atomic>

#include "documents/images/encode/image_encode.hpp"
#include "support/io/buffered_output.hpp"
#include "support/io/part_file.hpp"

namespace tamrik::image {
namespace {

constexpr std::size_t kWriteBuffer = 8192;

// Atomic because a test may store a new limit while another thread is starting a save.
std::atomic<std::chrono::milliseconds::rep> target_wait_limit{kTargetWaitLimit.count()};

class FileSink final : public ByteSink {
public:
    explicit FileSink(BufferedOutput& out) : out_(out) {}
    Status write(std::string_view bytes) override { return out_.write(bytes); }

private:
    BufferedOutput& out_;
};

}  // namespace

Status save_image_atomically(const Image& image, const std::string& target, OutputFormat format) {
    auto part = PartFile::create(target, std::chrono::milliseconds(target_wait_limit.load()));
    if (!part) return part.error();
    // On every failure below the PartFile goes out of scope unrenamed and removes the ".part" file.
    BufferedOutput out(part->fd(), kWriteBuffer);
    FileSink sink(out);
    if (auto failed = encode_image(image, format, sink)) return failed;
    // Bytes may still sit in the buffer after encoding; they must reach the part file before it
    // takes the target's name.
    if (auto failed = out.flush()) return failed;
    return part->commit();
}

namespace testing {
void set_target_wait_limit(std::chrono::milliseconds limit) { target_wait_limit = limit.count(); }
}  // namespace testing

}  // namespace tamrik::image
