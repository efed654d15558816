// WebKit's web processes run in its sandbox (bubblewrap, with D-Bus through xdg-dbus-proxy), so that a
// flaw of the engine that a remote page exploits reaches no file of the user.
#pragma once

#include <webkit2/webkit2.h>

namespace window_shell {

// Before the context starts its first web process. What the shell's features need stays outside the
// sandbox already: printing, dialogs and dropped files are handled in this process, and WebKit lets the
// web process reach the sound server for the microphone. Where bubblewrap or xdg-dbus-proxy is not
// installed, WebKit could start no web process in its sandbox: pages then run without it, and a line on
// standard error says so.
void sandbox_web_processes(WebKitWebContext* context);

}  // namespace window_shell
