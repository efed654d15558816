#include "bridge_script.hpp"

#include <cstdio>

namespace window_shell {

namespace {

// @TOKEN@ and @HANDLER@ are replaced. Everything the bridge needs is captured at document start, before
// any page script runs, so a page cannot swap postMessage or read the token from outside the closure.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__TAMRIK_INTERNALS__) return;
  const token = '@TOKEN@';
  const handler = window.webkit.messageHandlers['@HANDLER@'];
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const join = Array.prototype.join;
  const all = Promise.all.bind(Promise);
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
  const randomValues = crypto.getRandomValues.bind(crypto);
  // This document's mark, drawn at its start and told to the native side first of all. Each batch of
  // channel messages carries the mark of the document whose call made its channels: a batch that WebKit
  // runs in a later document (one handed over before the native side knew the document had changed) is
  // dropped before anything of it is read. A page cannot set the mark (it lives in this closure), nor
  // learn the mark of a document before it.
  const markWords = randomValues(new Uint32Array(4));
  const documentMark = markWords[0] + '.' + markWords[1] + '.' + markWords[2] + '.' + markWords[3];
  // Told again whenever the document is shown: one restored from the back-forward cache is a new page
  // to the native side, and sends no first message a second time.
  function announce() { post({ document: documentMark, token: token }).then(undefined, function () {}); }
  announce();
  window.addEventListener('pageshow', function (event) { if (event.persisted) announce(); });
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
  // order: after a large one the rest waits for its pieces, and the promise then returned tells the
  // native side when the batch is done. A batch made for another document is dropped unread. The batch
  // comes as an argument, not as script source, so that no code is compiled for it and what it leaves is
  // young garbage.
  function deliver(text, mark) {
    if (mark !== documentMark) return undefined;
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
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback, deliver, Channel }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string bridge_script(const std::string& token) {
    std::string script(kBridgeTemplate);
    replace_all(script, "@TOKEN@", token);  // hex digits only: safe inside the quotes
    replace_all(script, "@HANDLER@", kInvokeHandlerName);
    replace_all(script, "@RESOLVED@", std::string(1, kResolvedMark));
    replace_all(script, "@STREAMED@", std::string(1, kStreamedMark));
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
