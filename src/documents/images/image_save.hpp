// Writing an image file completely under "<target>.part" and then renaming it onto the target, so an
// existing target is replaced only by a whole file. Two writers of one target take turns on the ".part"
// file instead of writing into it together; a writer gives up when the other one keeps it longer than
// the image output's wait limit.
#pragma once

#include <chrono>
#include <string>

#include "documents/images/encode/image_output_format.hpp"
#include "documents/images/pixels/image_buffer.hpp"
#include "support/expected.hpp"

namespace tamrik::image {

// How long an image output waits for another call writing the same target: longer than encoding the
// largest image takes, short of leaving a blocking worker waiting on a writer that never ends.
inline constexpr std::chrono::milliseconds kTargetWaitLimit = std::chrono::minutes(2);

Status save_image_atomically(const Image& image, const std::string& target, OutputFormat format);

namespace testing {
// A shorter wait, so that tests need not hold a side file for minutes.
void set_target_wait_limit(std::chrono::milliseconds limit);
}  // namespace testing

}  // namespace tamrik::image
