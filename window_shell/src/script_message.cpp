#include "script_message.hpp"

#include <cstring>
#include <thread>
#include <tuple>
#include <utility>

#include "bridge_script.hpp"
#include "gobject_ptr.hpp"
#include "long_strings.hpp"
#include "main_queue.hpp"
#include "random_token.hpp"

namespace window_shell {

namespace {

GObjectPtr<JSCValue> property(JSCValue* object, const char* name) {
    return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}

std::optional<std::string> string_of(JSCValue* value) {
    if (!value || !jsc_value_is_string(value)) return std::nullopt;
    // As bytes with a length: a string may hold NUL characters.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

// "PAYLOAD\0CMD\0TOKEN": the payload ends at the first NUL (JSON text has none), the token starts after
// the last (hex digits), and the name is what stands between, NULs and all.
std::optional<ScriptCall> read_call_string(std::string text) {
    const auto first = text.find('\0');
    const auto last = text.rfind('\0');
    if (first == std::string::npos || first == last) return std::nullopt;
    ScriptCall call;
    call.token = text.substr(last + 1);
    call.cmd = text.substr(first + 1, last - first - 1);
    text.resize(first);
    call.payload = std::move(text);
    return call;
}

// WebKit hands typed arrays over as plain objects, so the bridge sends bytes as a string of code points
// 0 to 255, one a byte, which arrives here as UTF-8.
std::optional<std::vector<std::uint8_t>> bytes_of_binary_string(const std::string& utf8) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes.push_back(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

// A script string of UTF-8 text, made from the bytes and their length. WebKit widens a string that ends in
// NUL to UTF-16 first, a copy twice its size that costs more time and memory than the string itself; from
// bytes, ASCII text becomes its one-byte script string directly.
GObjectPtr<JSCValue> script_string(JSCContext* context, GBytes* text) {
    return GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(context, text));
}

void release_script_reply(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
using ScriptReplyPtr = GHandle<WebKitScriptMessageReply, release_script_reply>;

// Answers from this size on that go through the message reply are built in a script context of their own
// (see PendingReply::answer).
constexpr std::size_t kOwnContextFrom = std::size_t{4} << 20;

// A settlement on its way to the main thread: a large resolution may have been split into its parts
// already, on the thread that settled it (see long_strings.hpp).
struct LargeAnswer {
    bool resolved = false;
    std::string text;
    std::optional<std::vector<std::size_t>> part_ends;  // set when the text was split
    std::string mark;                                   // what stands for a part in the last one
};

// Splits a large resolution into its parts where that spares the page most of its copies.
LargeAnswer prepare(Settlement settlement) {
    LargeAnswer answer{settlement.resolved, std::move(settlement.text), std::nullopt, {}};
    if (!answer.resolved || answer.text.size() < kStreamedFrom) return answer;
    std::string mark = random_token();
    answer.part_ends = split_long_strings(answer.text, mark);
    if (answer.part_ends) answer.mark = std::move(mark);
    return answer;
}

// WebKit's reply object and the script context to build the answer in. Both are let go on the main
// thread after answering, at the next turn of the loop (see release_after_turn): an answer is often given
// inside a signal handler (a dialog's response, the call's own message), and the reply may hold the last
// reference of WebKit's shared script context.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<StreamedReplies> streamed)
        : reply_(ScriptReplyPtr::adopt(webkit_script_message_reply_ref(reply))),
          context_(GObjectPtr<JSCContext>::adopt(static_cast<JSCContext*>(g_object_ref(context)))),
          streamed_(std::move(streamed)),
          main_thread_(std::this_thread::get_id()) {}
    PendingReply(PendingReply&&) = default;
    PendingReply& operator=(PendingReply&&) = delete;
    // Unanswered, it goes where the call was dropped, which is the main thread unless the main loop has
    // gone (the process is ending): WebKit's objects are then kept, never finalized on another thread.
    ~PendingReply() {
        if (std::this_thread::get_id() == main_thread_) return;
        (void)reply_.release();
        (void)context_.release();
    }

    // Takes the settlement's text. A large resolution is held for the page to ask for, and the page is
    // answered with its id and how it is cut; any other answer gets the mark in front of it in place
    // (envelopes leave room for it) and is let go as soon as WebKit has its own copy.
    void answer(LargeAnswer settlement, MainQueue& queue) {
        if (!reply_) return;
        std::string text = std::move(settlement.text);
        const auto streamed = streamed_.lock();
        if (settlement.part_ends && !streamed) {
            // Rewritten for a page that has gone meanwhile: nobody is left to put it together.
            refuse_call(reply_.get(), "The answer could not be read");
            release_after_turn(queue, std::make_tuple(std::move(reply_), std::move(context_)));
            return;
        }
        if (settlement.part_ends) {
            const auto held = streamed->hold_parts(std::move(text), *settlement.part_ends);
            text.assign(1, kPartsMark);
            text += held.id;
            text += '.';
            text += settlement.mark;
            for (const std::size_t pieces : held.part_pieces) {
                text += '.';
                text += std::to_string(pieces);
            }
        } else if (settlement.resolved && streamed && text.size() >= kStreamedFrom) {
            const auto held = streamed->hold(std::move(text));
            text.assign(1, kStreamedMark);
            text += held.id;
            text += '.';
            text += std::to_string(held.pieces);
        } else {
            text.insert(text.begin(), settlement.resolved ? kResolvedMark : kRejectedMark);
        }
        // WebKit's shared script context keeps a string until it next collects garbage, which an idle
        // shell may not do for a long while: a large answer is built in a context of its own, which
        // takes the string with it when it goes right after answering.
        GObjectPtr<JSCContext> own_context;
        JSCContext* context = context_.get();
        if (text.size() >= kOwnContextFrom) {
            own_context = GObjectPtr<JSCContext>::adopt(jsc_context_new());
            context = own_context.get();
        }
        GBytes* bytes = g_bytes_new_static(text.data(), text.size());
        auto value = script_string(context, bytes);
        g_bytes_unref(bytes);
        std::string().swap(text);
        webkit_script_message_reply_return_value(reply_.get(), value.get());
        release_after_turn(queue, std::make_tuple(std::move(value), std::move(reply_), std::move(context_),
                                                  std::move(own_context)));
    }

private:
    ScriptReplyPtr reply_;
    GObjectPtr<JSCContext> context_;
    std::weak_ptr<StreamedReplies> streamed_;
    std::thread::id main_thread_;
};

}  // namespace

namespace {

// Run in the context WebKit made for the message on this side (no page script ever runs there), so
// the built-ins are the engine's own; slices of a string share its characters, so nothing of the
// payload is copied. A call string ("payload\0name\0token") is searched only in its last characters,
// where its token and name stand: the work is bounded whatever the payload's size. A token longer than
// the most is no bridge message; a name longer than the most is quoted by its end.
// The head reader gives the kind (c a call, k a piece) and the token as one string, or null for no
// bridge message: it runs for every call, so it makes one value. The name reader runs only for a
// refusal.
constexpr std::string_view kReaders = R"((function () {
  'use strict';
  const mostName = @MOST_NAME@, mostToken = @MOST_TOKEN@;
  // The last NUL of a call string, and the NUL before it within the bounded search (or -1 where that
  // search stopped short of the string's start).
  function separators(m) {
    const tail = Math.max(0, m.length - mostToken - 1);
    const at = m.slice(tail).lastIndexOf('\0');
    if (at < 0) return null;
    const last = tail + at;
    const from = Math.max(0, last - mostName - 1);
    const first = m.slice(from, last).indexOf('\0');
    if (first < 0 && from === 0) return null;
    return [first < 0 ? -1 : from + first, last];
  }
  function head(m) {
    let kind = 'c', token;
    if (typeof m === 'string') {
      const at = separators(m);
      if (at === null) return null;
      token = m.slice(at[1] + 1);
    } else if (m !== null && typeof m === 'object') {
      token = m.token;
      if (typeof m.cmd !== 'string') {
        if (typeof m.piece !== 'string') return null;
        kind = 'k';
      }
    } else {
      return null;
    }
    if (typeof token !== 'string') return null;
    return kind + (token.length > mostToken ? '' : token);
  }
  function name(m) {
    let text = '';
    if (typeof m === 'string') {
      const at = separators(m);
      if (at === null) return '';
      if (at[0] < 0) return '...' + m.slice(at[1] - mostName, at[1]);
      text = m.slice(at[0] + 1, at[1]);
    } else if (m !== null && typeof m === 'object' && typeof m.cmd === 'string') {
      text = m.cmd;
    }
    return text.length > mostName ? text.slice(0, mostName) + '...' : text;
  }
  return [head, name];
})())";
constexpr const char* kReadersKey = "window-shell-message-readers";
// Longer than the bridge's tokens (64 hex digits), shorter than any payload worth copying.
constexpr std::size_t kMostTokenLength = 128;

struct Readers {
    GObjectPtr<JSCValue> head, name;
};

std::string readers_source() {
    std::string source(kReaders);
    for (const auto& [placeholder, value] : {std::pair{std::string_view("@MOST_NAME@"), kMostQuotedName},
                                             std::pair{std::string_view("@MOST_TOKEN@"), kMostTokenLength}})
        source.replace(source.find(placeholder), placeholder.size(), std::to_string(value));
    return source;
}

// The readers, made once for each message context; null when they could not be made.
const Readers* readers(JSCContext* context) {
    if (auto* made = static_cast<const Readers*>(g_object_get_data(G_OBJECT(context), kReadersKey))) return made;
    static const std::string source = readers_source();
    const auto pair = GObjectPtr<JSCValue>::adopt(
        jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size())));
    if (!pair || !jsc_value_is_array(pair.get())) {
        jsc_context_clear_exception(context);
        return nullptr;
    }
    auto made = std::make_unique<Readers>(
        Readers{GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(pair.get(), 0)),
                GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(pair.get(), 1))});
    g_object_set_data_full(G_OBJECT(context), kReadersKey, made.get(),
                           [](gpointer data) { delete static_cast<Readers*>(data); });
    return made.release();
}

// The reader's string for the message, or none when it gives none (or throws).
std::optional<std::string> run_reader(JSCValue* message, GObjectPtr<JSCValue> Readers::*which) {
    if (!message) return std::nullopt;
    JSCContext* context = jsc_value_get_context(message);
    const Readers* made = readers(context);
    if (!made) return std::nullopt;
    JSCValue* arguments[] = {message};
    const auto read = GObjectPtr<JSCValue>::adopt(jsc_value_function_callv((made->*which).get(), 1, arguments));
    if (!read) {
        jsc_context_clear_exception(context);
        return std::nullopt;
    }
    return string_of(read.get());
}

}  // namespace

std::optional<MessageHead> read_message_head(JSCValue* message) {
    auto head = run_reader(message, &Readers::head);
    if (!head || head->empty()) return std::nullopt;
    MessageHead read;
    read.kind = (*head)[0] == 'k' ? MessageHead::Kind::Piece : MessageHead::Kind::Call;
    read.token = head->substr(1);
    return read;
}

std::string quoted_call_name(JSCValue* message) { return run_reader(message, &Readers::name).value_or(""); }

std::optional<ScriptCall> read_script_call(JSCValue* message) {
    if (!message) return std::nullopt;
    if (jsc_value_is_string(message)) {
        auto text = string_of(message);
        return text ? read_call_string(std::move(*text)) : std::nullopt;
    }
    if (!jsc_value_is_object(message)) return std::nullopt;
    ScriptCall call;
    auto token = string_of(property(message, "token").get());
    auto cmd = string_of(property(message, "cmd").get());
    if (!token || !cmd) return std::nullopt;
    call.token = std::move(*token);
    call.cmd = std::move(*cmd);

    // JSON text under "payload", bytes under "bytes": a call reads one property for its arguments.
    if (auto text = string_of(property(message, "payload").get())) {
        call.payload = std::move(*text);
        return call;
    }
    auto binary = string_of(property(message, "bytes").get());
    if (!binary) return std::nullopt;
    auto bytes = bytes_of_binary_string(*binary);
    if (!bytes) return std::nullopt;
    call.payload = std::move(*bytes);
    return call;
}

namespace {
// The string under `key` of an object message, and its token (empty when it has none).
std::optional<std::pair<std::string, std::string>> keyed_message(JSCValue* message, const char* key) {
    if (!message || !jsc_value_is_object(message)) return std::nullopt;
    auto value = string_of(property(message, key).get());
    if (!value) return std::nullopt;
    auto token = string_of(property(message, "token").get());
    return std::pair(std::move(*value), token ? std::move(*token) : std::string());
}
}  // namespace

std::optional<PieceRequest> read_piece_request(JSCValue* message) {
    auto read = keyed_message(message, "piece");
    if (!read) return std::nullopt;
    return PieceRequest{std::move(read->first), std::move(read->second)};
}

std::optional<DocumentStart> read_document_start(JSCValue* message) {
    if (!message || !jsc_value_is_object(message)) return std::nullopt;
    auto token = string_of(property(message, "document").get());
    auto url = string_of(property(message, "url").get());
    if (!token || !url) return std::nullopt;
    return DocumentStart{std::move(*token), std::move(*url)};
}

std::optional<NavigationNotice> read_navigation_notice(JSCValue* message) {
    auto read = keyed_message(message, "navigating");
    if (!read) return std::nullopt;
    const GObjectPtr<JSCValue> cancelled = property(message, "cancelled");
    const bool was_cancelled = cancelled && jsc_value_is_boolean(cancelled.get()) && jsc_value_to_boolean(cancelled.get());
    return NavigationNotice{std::move(read->first), std::move(read->second), was_cancelled};
}

void answer_nothing(WebKitScriptMessageReply* reply, JSCValue* message) {
    const auto nothing = GObjectPtr<JSCValue>::adopt(jsc_value_new_undefined(jsc_value_get_context(message)));
    webkit_script_message_reply_return_value(reply, nothing.get());
}

void answer_piece(WebKitScriptMessageReply* reply, JSCValue* message, StreamedReplies& replies,
                  std::string_view id_and_piece) {
    const auto piece = replies.take(id_and_piece);
    if (!piece) {
        refuse_call(reply, "The answer could not be read");
        return;
    }
    // In the message's own context: a piece is small enough for its garbage collection to keep up (a
    // context of its own for each piece, created and dropped by the hundred, upsets WebKit).
    GBytes* bytes = g_bytes_new_static(piece->data(), piece->size());
    auto value = script_string(jsc_value_get_context(message), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value.get());
}

bool same_token(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

void refuse_call(WebKitScriptMessageReply* reply, const char* text) {
    webkit_script_message_reply_return_error_message(reply, text);
}

namespace {
// What a call's reply holds until the call settles: WebKit's reply, handed then to the main thread.
class BridgeSink {
public:
    BridgeSink(PendingReply pending, std::weak_ptr<MainQueue> queue)
        : pending_(std::move(pending)), queue_(std::move(queue)) {}

    void operator()(Settlement settlement) {
        const auto main = queue_.lock();
        if (!main) return;
        main->run_on_main([pending = std::make_shared<PendingReply>(std::move(pending_)), queue = queue_,
                           settlement = prepare(std::move(settlement))]() mutable {
            if (const auto main = queue.lock()) pending->answer(std::move(settlement), *main);
        });
    }

private:
    PendingReply pending_;
    std::weak_ptr<MainQueue> queue_;
};
}  // namespace

Reply make_reply(WebKitScriptMessageReply* reply, JSCValue* message, std::weak_ptr<MainQueue> queue,
                 std::weak_ptr<StreamedReplies> streamed) {
    return Reply::with(
        BridgeSink(PendingReply(reply, jsc_value_get_context(message), std::move(streamed)), std::move(queue)));
}

}  // namespace window_shell
