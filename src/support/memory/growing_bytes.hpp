// Bytes appended until they are read, grown with realloc: a large buffer lives in its own mapping, which the
// C library moves to a larger one without copying it, so growing never holds the old bytes and a copy at once.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace tamrik::memory {

class GrowingBytes {
public:
    GrowingBytes() = default;
    GrowingBytes(GrowingBytes&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}
    GrowingBytes& operator=(GrowingBytes&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    void append(std::string_view bytes) {
        reserve(size_ + bytes.size());
        if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void append(const char* bytes, std::size_t size) { append(std::string_view(bytes, size)); }
    // Moves `size` bytes from `from` to the earlier offset `to` in place (the two may overlap).
    void move_back(std::size_t to, std::size_t from, std::size_t size) {
        if (size != 0) std::memmove(data_.get() + to, data_.get() + from, size);
    }
    // Drops the bytes after the first `size`.
    void truncate(std::size_t size) { size_ = std::min(size, size_); }
    void push_back(char byte) {
        reserve(size_ + 1);
        data_.get()[size_++] = byte;
    }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    void reserve(std::size_t wanted) {
        if (wanted <= capacity_) return;
        const std::size_t capacity = std::max({wanted, capacity_ + capacity_ / 2, std::size_t{4096}});
        char* grown = static_cast<char*>(std::realloc(data_.get(), capacity));
        if (!grown) throw std::bad_alloc();
        (void)data_.release();
        data_.reset(grown);
        capacity_ = capacity;
    }
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace tamrik::memory
