// The table of the children of runs to completion, emptied by the exit step.
#include <utility>
#include <vector>

#include "processes/command_service.hpp"

namespace tamrik::command_service {

Result<RunChildren::Started> RunChildren::start(const ChildCommand& command, const ChildStreams& streams) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return Failure{std::string(kExitingText)};
        ++starts_;
    }
    // Started without the lock, so that the runs of a batch start side by side; the exit waits for it.
    auto started = start_child(command, streams);
    const std::lock_guard lock(mutex_);
    if (started) children_.emplace(started->get(), *started);
    if (--starts_ == 0) starts_ended_.notify_all();
    if (!started) return started.error();
    return Started(this, std::move(*started));
}

RunChildren::Started::~Started() {
    if (!table_) return;
    const std::lock_guard lock(table_->mutex_);
    table_->children_.erase(child_.get());
}

void RunChildren::kill_all() {
    std::vector<std::shared_ptr<ChildHandle>> running;
    {
        std::unique_lock lock(mutex_);
        closed_ = true;
        starts_ended_.wait(lock, [this] { return starts_ == 0; });
        running.reserve(children_.size());
        for (const auto& [key, child] : children_) running.push_back(child);
    }
    // Outside the table's lock: a run that ends meanwhile leaves the table without waiting for the kills.
    for (const auto& child : running) child->kill();
}

std::size_t RunChildren::size() {
    const std::lock_guard lock(mutex_);
    return children_.size();
}

}  // namespace tamrik::command_service
