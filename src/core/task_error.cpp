/*
 * Turns a caught exception into text by rethrowing it, then logs that text and, for a command,
 * also answers the call with it.
 */
#include "core/task_error.hpp"

#include "core/logging.hpp"
#include "core/types.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::task_error {
namespace {

auto logger() { return logging::target("task_error"); }

}  // namespace

// Rethrowing gives access to the exception behind the pointer. error must not be null, as
// rethrowing a null one is undefined.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return utf8::lossy(e.what());
    } catch (...) {
        return std::string(kUnknownException);
    }
}

void answer(const window_shell::Reply& reply, std::string_view cmd, const std::exception_ptr& error) {
    const std::string description = describe(error);
    logger()->error("Task error in command {}: {}", cmd, description);
    reply.resolve(ApiResponse::failure(std::string(kPrefix) + description).to_json());
}

void log(std::string_view what, const std::exception_ptr& error) {
    logger()->error("Task error in {}: {}", what, describe(error));
}

}  // namespace tamrik::task_error
