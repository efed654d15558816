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
  const callbacks = new Map();
  let nextId = 1;

  function transformCallback(callback, once) {
    const id = nextId++;
    callbacks.set(id, once ? function (message) { callbacks.delete(id); return callback(message); } : callback);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, message) {
    const callback = callbacks.get(id);
    if (callback) callback(message);
  }
  function deliver(batch) {
    for (let i = 0; i < batch.length; i += 2) {
      try { runCallback(batch[i], parse(batch[i + 1])); } catch (e) { console.error(e); }
    }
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
  function toMessage(cmd, args) {
    if (args instanceof ArrayBuffer)
      return { cmd: cmd, bytes: binaryString(new Uint8Array(args)), token: token };
    if (isView(args))
      return { cmd: cmd, bytes: binaryString(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)),
               token: token };
    return { cmd: cmd, payload: stringify(args === undefined ? {} : args), token: token };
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

std::string channel_delivery_script(const std::vector<std::pair<std::uint64_t, std::string>>& messages) {
    std::string script = "window.__TAMRIK_INTERNALS__.deliver([";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i != 0) script.push_back(',');
        script += std::to_string(messages[i].first);
        script.push_back(',');
        append_js_string_literal(script, messages[i].second);
    }
    script += "]);undefined";
    return script;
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
