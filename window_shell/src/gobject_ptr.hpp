// Owning handles for GLib-family objects: one reference, released on destruction.
#pragma once

#include <glib-object.h>

#include <utility>

namespace window_shell {

template <typename T, void (*Release)(T*)>
class GHandle {
public:
    GHandle() = default;
    // Takes over a reference the caller already owns (a "transfer full" result).
    static GHandle adopt(T* raw) { return GHandle(raw); }
    GHandle(const GHandle&) = delete;
    GHandle& operator=(const GHandle&) = delete;
    GHandle(GHandle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    GHandle& operator=(GHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.raw_, nullptr));
        return *this;
    }
    ~GHandle() { reset(); }

    T* get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    void reset(T* raw = nullptr) {
        if (raw_) Release(raw_);
        raw_ = raw;
    }
    // Gives the reference up unreleased: the caller owns it now.
    [[nodiscard]] T* release() { return std::exchange(raw_, nullptr); }

private:
    explicit GHandle(T* raw) : raw_(raw) {}
    T* raw_ = nullptr;
};

template <typename T>
inline void unref_object(T* object) { g_object_unref(object); }

template <typename T>
using GObjectPtr = GHandle<T, unref_object<T>>;

// Takes a new strong reference; for floating objects (widgets) it sinks the floating one.
template <typename T>
GObjectPtr<T> ref_sink(T* object) {
    return GObjectPtr<T>::adopt(static_cast<T*>(g_object_ref_sink(object)));
}

inline void free_gchar(char* text) { g_free(text); }
using GCharPtr = GHandle<char, free_gchar>;

// A signal connection that is cut when the handle goes, so a callback never sees a dead receiver.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            instance_ = std::exchange(other.instance_, nullptr);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (instance_ && id_ != 0 && g_signal_handler_is_connected(instance_, id_))
            g_signal_handler_disconnect(instance_, id_);
        instance_ = nullptr;
        id_ = 0;
    }

private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

}  // namespace window_shell
