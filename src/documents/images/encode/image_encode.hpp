// Encoding an image in an output format with the format's fixed settings, after the pixel-type change the
// format makes before encoding. The bytes go to a sink as they are made.
#pragma once

#include <string>
#include <string_view>

#include "documents/images/encode/image_output_format.hpp"
#include "documents/images/pixels/image_buffer.hpp"
#include "support/expected.hpp"

namespace tamrik::image {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write(std::string_view bytes) = 0;
};

// Collects the bytes in memory (an icon's inner PNG, tests).
class MemorySink final : public ByteSink {
public:
    Status write(std::string_view bytes) override {
        bytes_.append(bytes);
        return std::nullopt;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// A failure or nothing; the texts of a refused pixel type or size come from the encoder.
Status encode_image(const Image& image, OutputFormat format, ByteSink& sink);

}  // namespace tamrik::image
