/*
 * Keeps one process-wide table of end callbacks under numeric ids, with a flag that closes it for
 * good. Adding, erasing and ending all take the same mutex, so a destructor waits while end_all
 * runs the callbacks.
 */
#include "support/io/child_registry.hpp"

#include <mutex>
#include <unordered_map>

namespace tamrik {
namespace {

struct Registry {
    std::mutex mutex;
    bool ended = false;
    std::uint64_t next = 1;
    std::unordered_map<std::uint64_t, std::function<void()>> children;
};

Registry& registry() {
    static Registry all;
    return all;
}

}  // namespace

std::optional<ChildRegistration> ChildRegistration::add(std::function<void()> end) {
    auto& all = registry();
    const std::lock_guard lock(all.mutex);
    if (all.ended) return std::nullopt;
    // Ids start at 1 because 0 marks a moved-from registration, whose destructor must erase
    // nothing.
    const std::uint64_t id = all.next++;
    all.children.emplace(id, std::move(end));
    return ChildRegistration(id);
}

ChildRegistration::~ChildRegistration() {
    if (id_ == 0) return;
    auto& all = registry();
    const std::lock_guard lock(all.mutex);
    all.children.erase(id_);
}

std::size_t ChildRegistration::end_all() {
    auto& all = registry();
    const std::lock_guard lock(all.mutex);
    all.ended = true;
    for (const auto& [id, end] : all.children) end();
    return all.children.size();
}

}  // namespace tamrik
