// Native resources that pages hold by id (images here): created by module commands, released by
// "plugin:resources|close". Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace window_shell::modules {

struct ImageResource {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<const ImageResource> image);
    std::shared_ptr<const ImageResource> image(std::uint32_t rid) const;
    bool close(std::uint32_t rid);

private:
    mutable std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, std::shared_ptr<const ImageResource>> images_;
};

}  // namespace window_shell::modules
