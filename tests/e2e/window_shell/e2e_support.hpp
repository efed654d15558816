// Small helpers of the e2e program: a record of named checks, waiting with a generous deadline, and
// serving pages from memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "window_shell/app.hpp"

namespace e2e {

// Generous: the checks must hold on a loaded CI machine; nothing is timed.
inline constexpr std::chrono::seconds kPatience{60};

class Checks {
public:
    void record(const std::string& name, bool ok, const std::string& detail = {}) {
        const std::lock_guard lock(mutex_);
        results_.push_back({name, ok, detail});
        std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        std::fflush(stdout);
        changed_.notify_all();
    }
    bool has(const std::string& name) const {
        const std::lock_guard lock(mutex_);
        for (const auto& r : results_)
            if (r.name == name) return true;
        return false;
    }
    // The detail of the first result of that name; empty when there is none.
    std::string detail(const std::string& name) const {
        const std::lock_guard lock(mutex_);
        for (const auto& r : results_)
            if (r.name == name) return r.detail;
        return {};
    }
    bool wait_for(const std::string& name, std::chrono::milliseconds deadline = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            for (const auto& r : results_)
                if (r.name == name) return true;
            return false;
        });
    }
    // Records a failure for every expected name that never arrived; true when all passed.
    bool finish(const std::vector<std::string>& expected) {
        for (const auto& name : expected)
            if (!has(name)) record(name, false, "never reported");
        const std::lock_guard lock(mutex_);
        bool all = !results_.empty();
        for (const auto& r : results_) all = all && r.ok;
        return all;
    }

private:
    struct Result {
        std::string name;
        bool ok;
        std::string detail;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Result> results_;
};

// A flag that one thread raises and another waits for.
class Signal {
public:
    void raise() {
        const std::lock_guard lock(mutex_);
        raised_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds deadline = kPatience) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, deadline, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

inline window_shell::UriResponse page(int status, const char* type, const std::string& body) {
    window_shell::UriResponse response;
    response.status = status;
    response.headers = {{"Content-Type", type}};
    response.body.assign(body.begin(), body.end());
    return response;
}

// Serves the given paths; anything else is a 404 naming the path.
inline window_shell::UriHandler serve(std::map<std::string, std::string> pages) {
    return [pages = std::move(pages)](const window_shell::UriRequest& request) {
        const auto it = pages.find(request.path);
        if (it == pages.end()) return page(404, "text/plain; charset=utf-8", "no such page: " + request.path);
        return page(200, "text/html; charset=utf-8", it->second);
    };
}

inline const char* kind_name(window_shell::RunEvent::Kind kind) {
    switch (kind) {
        case window_shell::RunEvent::Kind::Ready: return "Ready";
        case window_shell::RunEvent::Kind::ExitRequested: return "ExitRequested";
        case window_shell::RunEvent::Kind::Exit: return "Exit";
    }
    return "?";
}

// Run events as text, e.g. "Ready ExitRequested(3) Exit".
class RunEventLog {
public:
    void add(const window_shell::RunEvent& event) {
        if (!text_.empty()) text_ += ' ';
        text_ += kind_name(event.kind);
        if (event.kind == window_shell::RunEvent::Kind::ExitRequested)
            text_ += event.code ? "(" + std::to_string(*event.code) + ")" : "(none)";
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;  // main thread only
};

int run_bridge_mode();
int run_exit_code_mode();
int run_last_window_mode();

}  // namespace e2e
