/*
 * Stands in for pthread_create across the process and asks one shared rule before passing a start
 * on. Constructing a ThreadsRefused installs the rule and zeroes the count, and destroying it
 * clears the rule, so only one should stand at a time. A mutex guards the rule, as starts can come
 * from several threads.
 */
#include "support/threads_refused.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace tamrik::testing {
namespace {
std::mutex rule_lock;
std::function<bool()> rule;  // none: every start goes through
std::atomic<int> refusals{0};

bool refuse_start() {
    const std::lock_guard lock(rule_lock);
    // The rule runs with rule_lock held, so it must not start a thread itself.
    return rule && rule();
}
}  // namespace

ThreadsRefused::ThreadsRefused(std::function<bool()> refuse) {
    const std::lock_guard lock(rule_lock);
    rule = std::move(refuse);
    refusals = 0;
}

ThreadsRefused::~ThreadsRefused() {
    const std::lock_guard lock(rule_lock);
    rule = nullptr;
}

int ThreadsRefused::refused() const { return refusals.load(); }

std::function<bool()> ThreadsRefused::off_this_thread() {
    return [own = std::this_thread::get_id()] { return std::this_thread::get_id() != own; };
}

}  // namespace tamrik::testing

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT looks past this definition, which would otherwise call itself.
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (tamrik::testing::refuse_start()) {
        tamrik::testing::refusals.fetch_add(1);
        return EAGAIN;
    }
    return real(thread, attributes, body, argument);
}
