// Work that ends with an exception instead of an envelope. One faulty command must not take the whole
// shell down with every other call and open transaction: its call is answered with "Task error: {e}",
// the failure is logged, and the shell goes on.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "window_shell/invoke.hpp"

namespace tamrik::task_error {

inline constexpr std::string_view kPrefix = "Task error: ";
// What stands for {e} when the exception is not a std::exception and so carries no description.
inline constexpr std::string_view kUnknownException = "the work ended with an exception of unknown type";

// The exception's own description (what() as UTF-8, invalid bytes replaced), or kUnknownException.
std::string describe(const std::exception_ptr& error);

// Logs the failure of the work of `cmd` and answers its call with the error envelope "Task error: {e}".
// A call already settled keeps its first answer; only the log line is added then.
void answer(const window_shell::Reply& reply, std::string_view cmd, const std::exception_ptr& error);

// Logs the failure of work that has no call of its own to answer (a background task).
void log(std::string_view what, const std::exception_ptr& error);

}  // namespace tamrik::task_error
