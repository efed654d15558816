// Reading a bridge message that WebKit hands over, and answering it through WebKit's reply object.
#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "streamed_reply.hpp"
#include "window_shell/invoke.hpp"

namespace window_shell {

class MainQueue;

struct ScriptCall {
    std::string cmd;
    Payload payload;
    std::string token;
};

// What a message says of itself before anything of its payload is read: its kind and the token it
// carries. Read in the message's own script context, which holds the only copy of the payload, and of a
// call string only its last characters; a token longer than any the bridge draws comes back empty (and
// makes a call string no bridge message).
struct MessageHead {
    enum class Kind { Call, Piece };
    Kind kind = Kind::Call;
    std::string token;
};
// None when the message is neither a call nor a piece request of the bridge.
std::optional<MessageHead> read_message_head(JSCValue* message);
// A call's name as a refusal quotes it, read as its head is: at most kMostQuotedName characters, cut with
// "..." after them (a call string's name, before its last kMostQuotedName); empty for no call.
inline constexpr std::size_t kMostQuotedName = 100;
std::string quoted_call_name(JSCValue* message);

// None when the message is not a call of the bridge: the string "PAYLOAD\0CMD\0TOKEN" of a call with
// JSON arguments, or the object {cmd, payload or bytes, token} of one with a long payload or bytes.
std::optional<ScriptCall> read_script_call(JSCValue* message);

// The bridge asking for a piece of a held answer: {piece: "ID/N", token}.
struct PieceRequest {
    std::string id_and_piece;
    std::string token;
};
// None when the message is not a piece request.
std::optional<PieceRequest> read_piece_request(JSCValue* message);

// The shell's world telling, at the start of its document, the document's token and address:
// {document: TOKEN, url}.
struct DocumentStart {
    std::string token;
    std::string url;
};
// None when the message is not a document start.
std::optional<DocumentStart> read_document_start(JSCValue* message);
// The shell's world of a document telling that the document is leaving for an address (its navigate
// event): {navigating: URL, token}; or that the document's own listener of the event cancelled it:
// {navigating: URL, token, cancelled: true}.
struct NavigationNotice {
    std::string url;
    std::string token;
    bool cancelled = false;
};
// None when the message is not a navigation notice.
std::optional<NavigationNotice> read_navigation_notice(JSCValue* message);
// Answers a message that asks for nothing back.
void answer_nothing(WebKitScriptMessageReply* reply, JSCValue* message);

// Answers with the piece as a string, or refuses when the store does not give it (see StreamedReplies::take).
void answer_piece(WebKitScriptMessageReply* reply, JSCValue* message, StreamedReplies& replies,
                  std::string_view id_and_piece);

// True when both tokens are equal; takes the same time wherever they differ.
bool same_token(const std::string& given, const std::string& expected);

// Answers a call that is not served, without going through the bridge's reply format.
void refuse_call(WebKitScriptMessageReply* reply, const char* text);

// A Reply whose settlement answers WebKit on the main thread, wherever it was settled. With a store of
// streamed replies, large resolutions go to the page through it, in pieces the bridge asks for.
Reply make_reply(WebKitScriptMessageReply* reply, JSCValue* message, std::weak_ptr<MainQueue> queue,
                 std::weak_ptr<StreamedReplies> streamed);

}  // namespace window_shell
