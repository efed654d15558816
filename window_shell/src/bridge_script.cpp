#include "bridge_script.hpp"

#include <cstdio>

namespace window_shell {

namespace {

// @HANDLER@ and the @..._EVENT@ names are replaced. Everything the bridge needs is captured at document
// start, before any page script runs, so a page cannot swap postMessage or read the token from outside
// the closure. The script runs only in top-level documents of the program's own content (the user
// script's allow-list), and so does its partner in the shell's world (kShellWorldScript).
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__TAMRIK_INTERNALS__) return;
  const handler = window.webkit.messageHandlers['@HANDLER@'];
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const join = Array.prototype.join;
  const all = Promise.all.bind(Promise);
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const preventDefault = Event.prototype.preventDefault;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const NewCustomEvent = CustomEvent;
  const randomValues = crypto.getRandomValues.bind(crypto);
  // This document's token, drawn at its start: it proves every call of this document, and the native
  // side learns it only from the shell's world of this document, which no other document can reach.
  // It also marks the channel batches meant for this document.
  const tokenWords = randomValues(new Uint32Array(8));
  let token = '';
  for (let i = 0; i < tokenWords.length; ++i) token += (tokenWords[i] + 0x100000000).toString(16).slice(1);
  // Told once, at document start, before any page script runs: the shell's world takes the token by
  // cancelling the event. When this script runs first it tells once more when that world says it is
  // ready, and then never again, so nothing a page script dispatches later draws the token out.
  function tellToken() {
    return !dispatch.call(document, new NewCustomEvent('@TOKEN_EVENT@', { detail: token, cancelable: true }));
  }
  function tellWhenReady() {
    unlisten.call(document, '@READY_EVENT@', tellWhenReady);
    tellToken();
  }
  if (!tellToken()) listen.call(document, '@READY_EVENT@', tellWhenReady);
  // A large answer waits on the native side in pieces, each given once: two are asked for at a time
  // and they are joined in order. A piece that fails fails the answer, but the others are still asked
  // for, so that the native side lets the whole answer go.
  function readPieces(id, count) {
    const texts = new Array(count);
    let next = 0;
    let failed = false;
    function reader() {
      if (next >= count) return undefined;
      const n = next++;
      return post({ piece: id + '/' + n, token: token }).then(function (text) { texts[n] = text; },
                                                               function () { failed = true; }).then(reader);
    }
    const readers = [];
    for (let i = 0; i < 2 && i < count; ++i) readers.push(reader());
    return all(readers).then(function () {
      if (failed) throw 'The answer could not be read';
      return join.call(texts, '');
    });
  }
  // Callback ids come from blocks of 2^20 consecutive ids, each block chosen at random among 2^32. An id
  // is never handed out twice while its callback is registered; a page, reloaded or new, takes an id of a
  // page before it only where two random blocks meet, about once in 2^32 blocks drawn (messages of an old
  // page are ended on the native side; this keeps one already on its way from reaching a new page).
  const callbacks = new Map();
  const kBlock = 0x100000;
  let idBlock = 0;
  let idsLeft = 0;
  function newId() {
    for (;;) {
      if (idsLeft === 0) {
        idBlock = randomValues(new Uint32Array(1))[0] * kBlock;
        idsLeft = kBlock - 1;
      }
      const id = idBlock + idsLeft--;
      if (!callbacks.has(id)) return id;
    }
  }

  function transformCallback(callback, once) {
    const id = newId();
    callbacks.set(id, once ? function (message) { callbacks.delete(id); return callback(message); } : callback);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, message) {
    const callback = callbacks.get(id);
    if (callback) callback(message);
  }
  function runText(id, text) {
    try { runCallback(id, parse(text)); } catch (e) { console.error(e); }
  }
  // A batch is the JSON text of an array of channel ids, each followed by its message, or, for a
  // negative id, by [ID, N]: a large message held on the native side in N pieces. The messages run in
  // order: after a large one the rest waits for its pieces, and the promise then returned tells when the
  // batch is done. The shell's world hands the batch over only when it was made for this document.
  function deliver(text) {
    const batch = parse(text);
    let i = 0;
    function next() {
      for (; i < batch.length; i += 2) {
        const id = batch[i];
        const entry = batch[i + 1];
        if (id > 0) {
          try { runCallback(id, entry); } catch (e) { console.error(e); }
          continue;
        }
        i += 2;
        return readPieces(String(entry[0]), Number(entry[1])).then(function (text) { runText(-id, text); },
                                                                    function (e) { console.error(e); }).then(next);
      }
      return undefined;
    }
    return next();
  }
  // From the shell's world: a batch of channel messages, and an event for the page. A batch that waits
  // for pieces says so by cancelling its event, and tells when it is done.
  function batchDone() { dispatch.call(document, new NewCustomEvent('@BATCH_DONE_EVENT@')); }
  listen.call(document, '@BATCH_EVENT@', function (event) {
    const waiting = deliver(detailOf.call(event));
    if (waiting === undefined) return;
    preventDefault.call(event);
    waiting.then(batchDone, batchDone);
  });
  // [name, detail]: dispatched on the page's window as a CustomEvent, detail null when there is none.
  listen.call(document, '@PAGE_EVENT@', function (event) {
    const named = parse(detailOf.call(event));
    dispatch.call(window, new NewCustomEvent(named[0], { detail: named.length > 1 ? named[1] : null }));
  });

  class Channel {
    #id;
    constructor(onmessage) {
      this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
      this.#id = transformCallback((message) => this.onmessage(message), false);
    }
    get id() { return this.#id; }
    toJSON() { return '__CHANNEL__:' + this.#id; }
    toString() { return '__CHANNEL__:' + this.#id; }
  }

  const fromCharCode = String.fromCharCode;
  // Typed arrays do not survive WebKit's message conversion: bytes travel as a string, one char a byte.
  function binaryString(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length; i += 8192) out += fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return out;
  }
  // A call with JSON arguments goes as one string, "PAYLOAD\0CMD\0TOKEN": WebKit copies a string across
  // in one piece, where an object is walked property by property on both sides; with many small calls
  // in flight that walk is much of what the page's and the shell's main threads do. JSON text holds no
  // raw NUL, so the first NUL ends the payload; the token holds none, so the last one starts it. Bytes,
  // arguments that have no JSON text (a function, say: refused), and long payloads go as an object:
  // WebKit flattens a joined string before it sends it, a copy of the whole payload, which for a long
  // one costs more than the walk.
  const kJoinedUpTo = 65536;
  function toMessage(cmd, args) {
    if (args instanceof ArrayBuffer)
      return { cmd: cmd, bytes: binaryString(new Uint8Array(args)), token: token };
    if (isView(args))
      return { cmd: cmd, bytes: binaryString(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)),
               token: token };
    const payload = stringify(args === undefined ? {} : args);
    if (typeof payload !== 'string' || payload.length > kJoinedUpTo) return { cmd: cmd, payload: payload, token: token };
    return payload + '\0' + cmd + '\0' + token;
  }

  function invoke(cmd, args) {
    let message;
    try { message = toMessage(String(cmd), args); } catch (e) { return Promise.reject(String(e)); }
    return post(message).then(function (answer) {
      if (typeof answer !== 'string' || answer.length === 0) throw 'Malformed answer from the native side';
      if (answer[0] === '@RESOLVED@') return parse(answer.slice(1));
      if (answer[0] === '@STREAMED@') {
        const dot = answer.lastIndexOf('.');
        return readPieces(answer.slice(1, dot), Number(answer.slice(dot + 1))).then(parse);
      }
      throw answer.slice(1);
    });
  }

  Object.defineProperty(window, '__TAMRIK_INTERNALS__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback, Channel }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";

// The partner of the bridge in the shell's own script world, in the same documents. No page script can
// reach this world: it alone posts to the document handler, which is how the native side learns the
// token of each document of the program's own content, and everything the native side sends into the
// page passes its gate (kAppDocumentGate) here first. In any other document this script never ran, so
// a delivery finds no `tamrikShell` and ends there: the page neither sees it nor runs anything of it.
constexpr std::string_view kShellWorldTemplate = R"JS(const tamrikShell = (function () {
  'use strict';
  const handler = window.webkit.messageHandlers['@DOCUMENT_HANDLER@'];
  const post = handler.postMessage.bind(handler);
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const preventDefault = Event.prototype.preventDefault;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const NewCustomEvent = CustomEvent;
  const NewPromise = Promise;
  let token = '';
  let batchDone = null;
  if (window === window.top) {
    // The first token told is the bridge's (both scripts run before any page script); cancelling the
    // event tells the bridge it was taken.
    const take = function (event) {
      const told = detailOf.call(event);
      if (typeof told !== 'string' || told === '') return;
      unlisten.call(document, '@TOKEN_EVENT@', take);
      preventDefault.call(event);
      token = told;
      post({ document: token, url: location.href }).then(undefined, function () {});
    };
    listen.call(document, '@TOKEN_EVENT@', take);
    dispatch.call(document, new NewCustomEvent('@READY_EVENT@'));
    listen.call(document, '@BATCH_DONE_EVENT@', function () {
      const done = batchDone;
      batchDone = null;
      if (done) done();
    });
  }
  // A batch of channel messages made for the document whose token is `mark`: any other document (a
  // reload of this page, say, that WebKit ran the batch in) drops it unread.
  function deliver(batch, mark) {
    if (token === '' || mark !== token) return undefined;
    const event = new NewCustomEvent('@BATCH_EVENT@', { detail: batch, cancelable: true });
    if (dispatch.call(document, event)) return undefined;
    return new NewPromise(function (resolve) { batchDone = resolve; });
  }
  function emit(named) {
    if (token !== '') dispatch.call(document, new NewCustomEvent('@PAGE_EVENT@', { detail: named }));
  }
  return Object.freeze({ deliver: deliver, emit: emit });
})();
)JS";

// The names of the events by which the two worlds of a document talk: fixed, and unlikely to be a
// page's own.
constexpr std::pair<std::string_view, std::string_view> kEventNames[] = {
    {"@TOKEN_EVENT@", "tamrik-bridge-token"},   {"@READY_EVENT@", "tamrik-bridge-ready"},
    {"@BATCH_EVENT@", "tamrik-bridge-batch"},   {"@BATCH_DONE_EVENT@", "tamrik-bridge-batch-done"},
    {"@PAGE_EVENT@", "tamrik-bridge-event"},
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void replace_event_names(std::string& script) {
    for (const auto& [placeholder, name] : kEventNames) replace_all(script, placeholder, name);
}

}  // namespace

std::string bridge_script() {
    std::string script(kBridgeTemplate);
    replace_all(script, "@HANDLER@", kInvokeHandlerName);
    replace_event_names(script);
    replace_all(script, "@RESOLVED@", std::string(1, kResolvedMark));
    replace_all(script, "@STREAMED@", std::string(1, kStreamedMark));
    return script;
}

std::string shell_world_script() {
    std::string script(kShellWorldTemplate);
    replace_all(script, "@DOCUMENT_HANDLER@", kDocumentHandlerName);
    replace_event_names(script);
    return script;
}

std::string app_document_script(std::string_view body) {
    std::string script(kAppDocumentGate);
    script += body;
    return script;
}

void append_js_string_literal(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    // U+2028 and U+2029 end a line in older script grammars.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void append_channel_message(std::string& batch, std::uint64_t id, std::string_view json_text) {
    batch.push_back(batch.empty() ? '[' : ',');
    batch += std::to_string(id);
    batch.push_back(',');
    batch += json_text;
}

void append_held_channel_message(std::string& batch, std::uint64_t id, std::string_view held_id,
                                 std::size_t pieces) {
    batch.push_back(batch.empty() ? '[' : ',');
    batch += "-";
    batch += std::to_string(id);
    batch += ",[";
    append_js_string_literal(batch, held_id);  // random hex digits: the same in JSON
    batch += ',';
    batch += std::to_string(pieces);
    batch += ']';
}

std::string labels_script(const std::string& window_label, const std::string& webview_label) {
    std::string script = "if (window === window.top) Object.defineProperty(window, '__TAMRIK_LABELS__', {value: "
                         "Object.freeze({windowLabel: ";
    append_js_string_literal(script, window_label);
    script += ", webviewLabel: ";
    append_js_string_literal(script, webview_label);
    script += "})});";
    return script;
}

}  // namespace window_shell
