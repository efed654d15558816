// The page side of the command bridge: the start-up script that defines window.__TAMRIK_INTERNALS__ in
// the top-level frame, and the scripts that hand channel messages to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace window_shell {

// Name of the script message handler with reply that carries calls from the page.
inline constexpr const char* kInvokeHandlerName = "tamrikInvoke";

// First character of a reply string: the rest is the JSON text of a resolution or the text of a rejection.
inline constexpr char kResolvedMark = 'r';
inline constexpr char kRejectedMark = 'e';
// The rest is "ID.N": a large resolution held in N pieces, which the bridge asks for ({piece: "ID/K"}).
inline constexpr char kStreamedMark = 's';

// The bridge with the webview's token kept in its closure.
std::string bridge_script(const std::string& token);

// The text of a batch of channel messages for the bridge's deliver(): a JSON array that the caller closes
// with "]" once every message is in. A message is its JSON text as the sender gave it; a large one held
// in `pieces` pieces under `held_id` (StreamedReplies) is read by the page.
void append_channel_message(std::string& batch, std::uint64_t id, std::string_view json_text);
void append_held_channel_message(std::string& batch, std::uint64_t id, std::string_view held_id, std::size_t pieces);
// What the page runs for a batch, given as the argument `batch`, with `mark`, the mark of the document the
// batch is for (the bridge's first message tells it): its promise settles when the page has run every
// message, or at once in any other document.
inline constexpr std::string_view kChannelDeliveryBody = "return window.__TAMRIK_INTERNALS__.deliver(batch, mark);";

// Appends text as a double-quoted JavaScript string literal.
void append_js_string_literal(std::string& out, std::string_view text);

// Defines window.__TAMRIK_LABELS__ = {windowLabel, webviewLabel}: which window and webview the page is
// in, for the page API's "current window". Informational only: access is decided on the native side.
std::string labels_script(const std::string& window_label, const std::string& webview_label);

}  // namespace window_shell
