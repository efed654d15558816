#include "web_sandbox.hpp"

namespace window_shell {

void sandbox_web_processes(WebKitWebContext* context) { webkit_web_context_set_sandbox_enabled(context, TRUE); }

}  // namespace window_shell
