// Every program the shell starts, whichever command starts it, known from its start until it is reaped, so
// that the exit ends them all. The functions that start children (run_program, command_service's
// start_child) register each one, so no call site can forget to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace tamrik {

class ChildRegistration {
public:
    // What a start refused at the exit answers.
    static constexpr std::string_view kExitingText = "The application is exiting: no program is started";

    // Registers a started child, which the exit ends by `end`. `end` runs under the registry's lock, so it
    // never runs once the registration is gone; it must only send a signal, and the child must not be
    // reaped before the registration goes (or the process id could belong to another program by then).
    // None once the exit has ended the children: the caller ends its child itself.
    static std::optional<ChildRegistration> add(std::function<void()> end);
    // The exit step: refuses every registration from now on and ends every registered child. The number
    // ended.
    static std::size_t end_all();

    ChildRegistration(ChildRegistration&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    ChildRegistration& operator=(ChildRegistration&&) = delete;
    ~ChildRegistration();

private:
    explicit ChildRegistration(std::uint64_t id) : id_(id) {}
    std::uint64_t id_;  // 0 once moved from
};

}  // namespace tamrik
