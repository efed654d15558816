// The page side of the command bridge: the start-up script that defines window.__TAMRIK_INTERNALS__ in
// the top-level documents of the program's own content, its partner in the shell's own script world, and
// the scripts by which the native side reaches those documents, and no other. docs/bridge.md is the
// contract between the two scripts and the native side: the messages, the events and the order WebKit
// gives that the native side relies on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace window_shell {

// Name of the script message handler with reply that carries calls from the page. It is in the shell's
// world only: the bridge hands each call to its partner there, which posts it.
inline constexpr const char* kInvokeHandlerName = "tamrikInvoke";
// The script world of the shell's own: its scripts share the DOM with the page, but no page script can
// see their objects or replace what they call.
inline constexpr const char* kShellWorld = "tamrik-shell";
// Name of the handler, in the shell's world only, by which a document of the program's own content tells
// its token at its start.
inline constexpr const char* kDocumentHandlerName = "tamrikDocument";

// First character of a reply string: the rest is the JSON text of a resolution or the text of a rejection.
inline constexpr char kResolvedMark = 'r';
inline constexpr char kRejectedMark = 'e';
// The rest is "ID.N": a large resolution held in N pieces, which the bridge asks for ({piece: "ID/K"}).
inline constexpr char kStreamedMark = 's';
// The rest is "ID.MARK.N0.N1...": a large resolution held in parts (see long_strings.hpp), N0 pieces of the
// first part, N1 of the next, and so on; the last part is the JSON text in which "MARKk" stands for part k.
inline constexpr char kPartsMark = 'p';

// The bridge, for the page's world: it hands every call to its partner and takes the answer back.
std::string bridge_script();
// The bridge's partner in the shell's world: it draws the document's token and tells it to the native side,
// posts the bridge's calls with it, and hands the native side's deliveries to the bridge.
std::string shell_world_script();
// What runs in the shell's world before any delivery: a document without the partner (one not of the
// program's own content) ends the delivery here.
inline constexpr std::string_view kAppDocumentGate =
    "if (typeof tamrikShell !== 'object' || !Object.isFrozen(tamrikShell)) return undefined;\n";
// A function body for the shell's world that runs `body` only in a document of the program's own content.
std::string app_document_script(std::string_view body);

// The text of a batch of channel messages for the bridge's deliver(): a JSON array that the caller closes
// with "]" once every message is in. A message is its JSON text as the sender gave it; a large one held
// in `pieces` pieces under `held_id` (StreamedReplies) is read by the page.
void append_channel_message(std::string& batch, std::uint64_t id, std::string_view json_text);
void append_held_channel_message(std::string& batch, std::uint64_t id, std::string_view held_id, std::size_t pieces);
// What the shell's world runs for a batch, given as the argument `batch`, with `mark`, the token of the
// document the batch is for: its promise settles when the page has run every message, or at once in any
// other document.
inline constexpr std::string_view kChannelDeliveryBody = "return tamrikShell.deliver(batch, mark);";
// What the shell's world runs for an event, given as the argument `event`: the JSON text [name, detail].
inline constexpr std::string_view kPageEventBody = "tamrikShell.emit(event);";

// Appends text as a double-quoted JavaScript string literal.
void append_js_string_literal(std::string& out, std::string_view text);

// Defines window.__TAMRIK_LABELS__ = {windowLabel, webviewLabel}: which window and webview the page is
// in, for the page API's "current window". Informational only: access is decided on the native side.
std::string labels_script(const std::string& window_label, const std::string& webview_label);

}  // namespace window_shell
