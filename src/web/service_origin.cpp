/*
 * Keeps both origins in one mutex-guarded object, starting from the compiled-in values; readers
 * get copies made under the lock, so a later setter call can't change a string already handed out.
 */
#include "web/service_origin.hpp"

#include <mutex>

namespace tamrik::service_origin {
namespace {

struct Origins {
    std::mutex mutex;
    std::string pexels = TAMRIK_PEXELS_ORIGIN;
    std::string gemini = TAMRIK_GEMINI_ORIGIN;
};

// Constructed on the first call, which C++ makes thread-safe, so even another file's static
// initializer can use it.
Origins& origins() {
    static Origins o;
    return o;
}

}  // namespace

std::string pexels() {
    std::lock_guard lock(origins().mutex);
    return origins().pexels;
}

std::string gemini() {
    std::lock_guard lock(origins().mutex);
    return origins().gemini;
}

namespace testing {
void set_pexels(std::string origin) {
    std::lock_guard lock(origins().mutex);
    origins().pexels = std::move(origin);
}
void set_gemini(std::string origin) {
    std::lock_guard lock(origins().mutex);
    origins().gemini = std::move(origin);
}
}  // namespace testing

}  // namespace tamrik::service_origin
