// A value or the display text of what went wrong, for the layers below a command's envelope.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tamrik {

struct Failure {
    std::string text;
};

template <typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_).text; }
    Failure failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// Success or a failure text.
using Status = std::optional<Failure>;

}  // namespace tamrik
