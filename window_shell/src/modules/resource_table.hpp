// Native resources that pages hold by id (images, menus and their items, tray icons): created by module
// commands, released by "plugin:resources|close". Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace window_shell::modules {

struct ImageResource {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

class ResourceTable {
public:
    template <typename T>
    std::uint32_t add(std::shared_ptr<T> resource) {
        return add_erased(std::type_index(typeid(T)), std::static_pointer_cast<const void>(std::move(resource)));
    }
    // The resource of that id when it is a T; null when there is none or it is of another type.
    template <typename T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        const std::lock_guard lock(mutex_);
        const auto it = entries_.find(rid);
        if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
        return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(it->second.value));
    }
    std::shared_ptr<const ImageResource> image(std::uint32_t rid) const { return get<const ImageResource>(rid); }
    // The released resource goes when its last user lets go of it (a menu still shown keeps its items).
    bool close(std::uint32_t rid);

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<const void> value;
    };
    std::uint32_t add_erased(std::type_index type, std::shared_ptr<const void> value);

    mutable std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, Entry> entries_;
};

}  // namespace window_shell::modules
