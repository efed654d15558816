/*
 * Makes the scripts that join a page to the native side, and the text of what is delivered into
 * it. Two templates form a pair, one for the page's world and one for the shell's, and talk
 * through document events; their names and call letters are filled in by one shared step, so both
 * sides agree. Channel messages are gathered by appending to a batch string, which the page's
 * script later reads in pairs of id and message. The functions keep no state: each result depends
 * only on its arguments and the constants.
 */
#include "bridge_script.hpp"

#include <cstdio>

namespace window_shell {

namespace {

// The @..._EVENT@ and @..._FORM@ names are replaced. Everything the bridge needs is captured at document
// start, before any page script runs. The script runs only in top-level documents of the program's own
// content (the user script's allow-list), and so does its partner in the shell's world
// (kShellWorldTemplate), which alone holds the document's token and posts its calls.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__TAMRIK_INTERNALS__) return;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const create = Object.create;
  const all = Promise.all.bind(Promise);
  const NewPromise = Promise;
  const NewError = Error;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const preventDefault = Event.prototype.preventDefault;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const NewCustomEvent = CustomEvent;
  const randomValues = crypto.getRandomValues.bind(crypto);
  const queueTask = queueMicrotask.bind(window);
  // No message handler is there in this world: every call goes to the partner in the shell's world,
  // which alone can post it. The calls made in one task go as one string, a batch of framed calls
  // "LENGTH:FORM ID\0REST" handed over at the task's end (a string crosses between worlds as it is,
  // where an object is copied; one event a batch, not one a call). A call with a long payload or bytes
  // goes alone, its body as a string of its own just before it. The partner cancels the batch's event
  // when it took it; a batch made before it listened (by a script that runs at document start) waits
  // for it to say it is ready.
  const answers = new Map();
  let lastCall = 0;
  // The partner's reading copies a batch once: many long calls go in several batches.
  const kBatchUpTo = 65536;
  let batch = '';
  let waiting = [];
  function send(detail, body) {
    if (body !== undefined) dispatch.call(document, new NewCustomEvent('@BODY_EVENT@', { detail: body }));
    return !dispatch.call(document, new NewCustomEvent('@CALL_EVENT@', { detail: detail, cancelable: true }));
  }
  function hand(detail, body) {
    if (waiting.length > 0 || !send(detail, body)) waiting.push([detail, body]);
  }
  function flush() {
    if (batch === '') return;
    const calls = batch;
    batch = '';
    hand(calls, undefined);
  }
  // `decode`: the answer is the native side's envelope text, which settles the call as invoke() answers
  // it; else the text itself is the answer (a piece).
  function post(form, rest, body, decode) {
    return new NewPromise(function (resolve, reject) {
      const id = ++lastCall;
      answers.set(id, [resolve, reject, decode]);
      const call = form + id + '\0' + rest;
      const framed = call.length + ':' + call;
      if (body === undefined) {
        if (batch === '') queueTask(flush);
        batch += framed;
        if (batch.length > kBatchUpTo) flush();
        return;
      }
      flush();
      hand(framed, body);
    });
  }
  listen.call(document, '@READY_EVENT@', function () {
    const held = waiting;
    waiting = [];
    for (let i = 0; i < held.length; ++i) hand(held[i][0], held[i][1]);
  });
  function settle(kind, id, text) {
    const waiter = answers.get(id);
    if (!waiter) return;
    answers.delete(id);
    const resolve = waiter[0], reject = waiter[1];
    if (kind !== 'f') return reject(new NewError(text));
    if (!waiter[2]) return resolve(text);
    try {
      if (text[0] === '@RESOLVED@') return resolve(parse(text.slice(1)));
      if (text[0] === '@STREAMED@') {
        const dot = text.lastIndexOf('.');
        return resolve(readPieces(text.slice(1, dot), Number(text.slice(dot + 1))).then(parse));
      }
      if (text[0] === '@PARTS@') return resolve(readAnswerParts(text.slice(1)));
      reject(text.length === 0 ? 'Malformed answer from the native side' : text.slice(1));
    } catch (e) {
      reject(e);
    }
  }
  // A batch of answers, each "KIND ID LENGTH:TEXT": the native side's answer (KIND f), or its refusal
  // (KIND x), to call ID.
  listen.call(document, '@ANSWER_EVENT@', function (event) {
    const text = detailOf.call(event);
    if (typeof text !== 'string') return;
    for (let at = 0; at < text.length;) {
      const space = text.indexOf(' ', at);
      const colon = text.indexOf(':', space);
      const end = colon + 1 + Number(text.slice(space + 1, colon));
      if (space < 0 || colon < 0 || !(end > colon && end <= text.length)) return;
      settle(text[at], Number(text.slice(at + 1, space)), text.slice(colon + 1, end));
      at = end;
    }
  });
  // A large answer waits on the native side in pieces, each given once: two are asked for at a time.
  // The pieces make up parts, `counts[i]` pieces the i-th, and each piece is appended to its part as soon
  // as those before it are: a part holds its pieces as the engine's rope, with no joined copy beside
  // them. A piece that fails fails the answer, but the others are still asked for, so that the native
  // side lets the whole answer go.
  function readParts(id, counts) {
    const parts = [];
    const ends = [];
    let total = 0;
    for (let i = 0; i < counts.length; ++i) {
      total += counts[i];
      ends.push(total);
      parts.push('');
    }
    const early = new Array(total);
    let due = 0;
    let part = 0;
    let next = 0;
    let failed = false;
    // A failed answer lets go of what it holds; the pieces still to come are asked for all the same, and
    // dropped.
    function fail() {
      failed = true;
      for (let i = 0; i < parts.length; ++i) parts[i] = '';
      for (let i = 0; i < total; ++i) early[i] = undefined;
    }
    // A part the engine cannot make that long (its strings have a greatest length) fails the answer.
    function arrived(n, piece) {
      if (failed) return;
      early[n] = piece;
      try {
        for (; due < total && early[due] !== undefined; ++due) {
          while (due >= ends[part]) ++part;
          parts[part] += early[due];
          early[due] = undefined;
        }
      } catch (error) {
        fail();
      }
    }
    function reader() {
      if (next >= total) return undefined;
      const n = next++;
      return post('@PIECE_FORM@', id + '/' + n, undefined, false)
        .then(function (piece) { arrived(n, piece); }, fail)
        .then(reader);
    }
    const readers = [];
    for (let i = 0; i < 2 && i < total; ++i) readers.push(reader());
    return all(readers).then(function () {
      if (failed) throw 'The answer could not be read';
      return parts;
    });
  }
  function readPieces(id, count) {
    return readParts(id, [count]).then(function (parts) { return parts[0]; });
  }
  // "ID.MARK.N0.N1...": long strings of the answer came decoded, each a part; the last part is the rest
  // of the JSON text, in which "MARKk" stands for the k-th. Only that rest is parsed.
  function readAnswerParts(header) {
    const fields = header.split('.');
    const mark = fields[1];
    const counts = [];
    for (let i = 2; i < fields.length; ++i) counts.push(Number(fields[i]));
    return readParts(fields[0], counts).then(function (parts) {
      const strings = create(null);
      for (let k = 0; k + 1 < parts.length; ++k) strings[mark + k] = parts[k];
      return parse(parts[parts.length - 1], function (key, value) {
        return typeof value === 'string' && value in strings ? strings[value] : value;
      });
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
  // A call with JSON arguments goes as one string, "PAYLOAD\0CMD" (and on to the native side with the
  // token behind it): WebKit copies a string across in one piece, where an object is walked property by
  // property on both sides; with many small calls in flight that walk is much of what the page's and the
  // shell's main threads do. JSON text holds no raw NUL, so the first NUL ends the payload. Bytes,
  // arguments that have no JSON text (a function, say: refused), and long payloads go as a body of their
  // own: WebKit flattens a joined string before it sends it, a copy of the whole payload, which for a
  // long one costs more than the walk.
  const kJoinedUpTo = 65536;
  function call(cmd, args) {
    if (args instanceof ArrayBuffer) return post('@BYTES_FORM@', cmd, binaryString(new Uint8Array(args)), true);
    if (isView(args))
      return post('@BYTES_FORM@', cmd, binaryString(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)),
                  true);
    const payload = stringify(args === undefined ? {} : args);
    if (typeof payload !== 'string' || payload.length > kJoinedUpTo)
      return post('@PAYLOAD_FORM@', cmd, payload, true);
    return post('@JOINED_FORM@', payload + '\0' + cmd, undefined, true);
  }

  // One promise a call, settled by the answer itself (see settle).
  function invoke(cmd, args) {
    try { return call(String(cmd), args); } catch (e) { return Promise.reject(String(e)); }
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
// reach this world, and no other world has the message handlers: the partner alone posts calls, and
// tells the native side the token of its document, which it draws and which never leaves this world. A
// document of another origin, a frame among them, has no partner and no handler to post to, so it
// cannot make the shell read a single byte it sends. Everything the native side sends into the page
// passes the partner's gate (kAppDocumentGate) first: in any other document this script never ran, so a
// delivery finds no `tamrikShell` and ends there.
constexpr std::string_view kShellWorldTemplate = R"JS(const tamrikShell = (function () {
  'use strict';
  const handlers = window.webkit.messageHandlers;
  const tell = handlers['@DOCUMENT_HANDLER@'].postMessage.bind(handlers['@DOCUMENT_HANDLER@']);
  const post = handlers['@HANDLER@'].postMessage.bind(handlers['@HANDLER@']);
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const preventDefault = Event.prototype.preventDefault;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const NewCustomEvent = CustomEvent;
  const NewPromise = Promise;
  const queueTask = queueMicrotask.bind(window);
  let token = '';
  let batchDone = null;
  // The answers given in one task go to the bridge as one batch at its end, each "KIND ID LENGTH:TEXT".
  let answers = '';
  function flushAnswers() {
    const batch = answers;
    answers = '';
    dispatch.call(document, new NewCustomEvent('@ANSWER_EVENT@', { detail: batch }));
  }
  function answer(kind, id, text) {
    if (answers === '') queueTask(flushAnswers);
    answers += kind + id + ' ' + text.length + ':' + text;
  }
  // A length or id of a frame: decimal digits only, else NaN (Number() alone would take "1e1" or "0x10").
  const decimal = /^[0-9]{1,15}$/;
  function count(text) { return decimal.test(text) ? Number(text) : NaN; }
  // "FORM ID\0REST" of the bridge, posted as the native side reads calls (docs/bridge.md), with this
  // document's token; `body` is the long payload or the bytes of a call of those forms.
  function postCall(call, body) {
    const end = call.indexOf('\0');
    const id = count(call.slice(1, end));
    if (end < 0 || !(id > 0)) return;
    const rest = call.slice(end + 1);
    let message;
    switch (call[0]) {
      case '@JOINED_FORM@': message = rest + '\0' + token; break;
      case '@PAYLOAD_FORM@': message = { cmd: rest, payload: body, token: token }; break;
      case '@BYTES_FORM@': message = { cmd: rest, bytes: body, token: token }; break;
      case '@PIECE_FORM@': message = { piece: rest, token: token }; break;
      default: return;
    }
    post(message).then(function (text) { answer('f', id, typeof text === 'string' ? text : ''); },
                       function (e) { answer('x', id, String(e && e.message || e)); });
  }
  // A batch of framed calls "LENGTH:CALL" from the bridge; the body just before it belongs to its first.
  let body;
  function onBody(event) { body = detailOf.call(event); }
  function onCall(event) {
    const batch = detailOf.call(event);
    let taken = body;
    body = undefined;
    if (typeof batch !== 'string') return;
    preventDefault.call(event);
    for (let at = 0; at < batch.length;) {
      const colon = batch.indexOf(':', at);
      const end = colon + 1 + count(batch.slice(at, colon));
      if (colon < 0 || !(end > colon && end <= batch.length)) return;
      // A call that cannot be posted loses only itself, never the calls after it in the batch.
      try { postCall(batch.slice(colon + 1, end), taken); } catch (e) {}
      taken = undefined;
      at = end;
    }
  }
  if (window === window.top) {
    const words = crypto.getRandomValues(new Uint32Array(8));
    for (let i = 0; i < words.length; ++i) token += (words[i] + 0x100000000).toString(16).slice(1);
    tell({ document: token, url: location.href }).then(undefined, function () {});
    listen.call(document, '@BODY_EVENT@', onBody);
    listen.call(document, '@CALL_EVENT@', onCall);
    listen.call(document, '@BATCH_DONE_EVENT@', function () {
      const done = batchDone;
      batchDone = null;
      if (done) done();
    });
    dispatch.call(document, new NewCustomEvent('@READY_EVENT@'));
    // WebKit fires the navigate event only for a navigation this document, or one of its origin,
    // starts: the native side lets only such a one replace the document (app_navigations.hpp).
    if (typeof navigation === 'object' && navigation !== null) {
      let notices = 0;
      listen.call(navigation, 'navigate', function (event) {
        const url = event.destination.url;
        const notice = ++notices;
        tell({ navigating: url, token: token }).then(undefined, function () {});
        // This listener runs first; the app's own may then cancel the navigation (to open the address
        // elsewhere, say), and the permit must not outlive it. A navigation started by script is told
        // at the end of that script, one the engine started (a link) after its task. A later notice
        // has replaced the permit already (and its navigation may be going on).
        function revokeIfCancelled() {
          if (event.defaultPrevented && notice === notices) {
            ++notices;
            tell({ navigating: url, token: token, cancelled: true }).then(undefined, function () {});
          }
        }
        queueMicrotask(revokeIfCancelled);
        setTimeout(revokeIfCancelled, 0);
      });
    }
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
    {"@CALL_EVENT@", "tamrik-bridge-call"},     {"@BODY_EVENT@", "tamrik-bridge-body"},
    {"@ANSWER_EVENT@", "tamrik-bridge-answer"}, {"@READY_EVENT@", "tamrik-bridge-ready"},
    {"@BATCH_EVENT@", "tamrik-bridge-batch"},   {"@BATCH_DONE_EVENT@", "tamrik-bridge-batch-done"},
    {"@PAGE_EVENT@", "tamrik-bridge-event"},
};

// The first character of a call the bridge hands its partner: what REST is, and where its body is.
constexpr std::pair<std::string_view, std::string_view> kCallForms[] = {
    {"@JOINED_FORM@", "j"},   // "PAYLOAD\0CMD", no body
    {"@PAYLOAD_FORM@", "p"},  // CMD; the body is the JSON text of the arguments
    {"@BYTES_FORM@", "b"},    // CMD; the body is the bytes, one character a byte
    {"@PIECE_FORM@", "k"},    // "ID/N" of a piece of a held answer, no body
};

// Replaces every occurrence in place, from left to right. `from` must not be empty, because an
// empty string is found at every position and the search would not come to an end. Neither view
// may point into `text`, whose storage can move when it grows.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. With "@X@" to "yy" in "a@X@b@X@", the first hit at 1 gives "ayyb@X@", the
    // search resumes at 3, and the hit at 4 gives "ayybyy".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Both templates must go through this. An event name filled in on one side only would leave the
// other listening for the placeholder itself, and calls would wait without an error. The order of
// the names is free, since the closing @ keeps one placeholder from matching inside another.
void replace_names(std::string& script) {
    for (const auto& [placeholder, name] : kEventNames) replace_all(script, placeholder, name);
    // A form has to be exactly one character, because the partner reads it as the first character
    // of a call and the id from the second on. A call of the command greet with id 7 and no
    // arguments is "j7\0{}\0greet", 11 characters, and is framed as "11:j7\0{}\0greet". The
    // partner finds the colon at 2, takes the 11 characters behind it, and reads form j, id 7 and
    // the rest "{}\0greet".
    for (const auto& [placeholder, form] : kCallForms) replace_all(script, placeholder, form);
}

}  // namespace

// The marks filled in here are the first character of an answer's text, and tell the page's script
// how to read the rest. The shell's world passes answers on without looking at them, so its script
// needs none of the marks. Each goes unescaped between single quotes, so it must not be a quote, a
// backslash or a line break. An answer that begins with none of the three rejects the call with
// the text behind its first character.
std::string bridge_script() {
    std::string script(kBridgeTemplate);
    replace_names(script);
    // Behind this mark stands the JSON text of the result itself, parsed at once.
    replace_all(script, "@RESOLVED@", std::string(1, kResolvedMark));
    // Behind this mark stand the id of a held answer and its number of pieces, split at the last
    // dot. With "ab12.3" the page asks for the pieces "ab12/0" to "ab12/2", joins them in order
    // and parses the whole.
    replace_all(script, "@STREAMED@", std::string(1, kStreamedMark));
    // Behind this mark stand an id, a marker and the piece count of each part. With "ab12.m.2.1",
    // pieces 0 and 1 make a long string and piece 2 the remaining JSON, in which the value "m0" is
    // replaced by that string.
    replace_all(script, "@PARTS@", std::string(1, kPartsMark));
    return script;
}

// The script may run before or after the page's one in a document. If it comes later, the page's
// script has kept its calls and hands them over at the ready event; if it comes first, it is
// already listening when the first call is made. It needs both message handlers registered in its
// world beforehand: reading postMessage of a missing one throws, and the object that deliveries go
// through is never made.
std::string shell_world_script() {
    std::string script(kShellWorldTemplate);
    // The handler names go between quotes as they are, so they must hold no quote or backslash.
    // The two replacements can stand in either order: the shorter placeholder begins with an @
    // that the longer one does not have at that place.
    replace_all(script, "@DOCUMENT_HANDLER@", kDocumentHandlerName);
    replace_all(script, "@HANDLER@", kInvokeHandlerName);
    replace_names(script);
    return script;
}

// The gate has to come first, so that it can end the script before anything of `body` runs.
// Nothing is put between the two and `body` is taken as script text, so a value inside it must
// already be a literal, as append_js_string_literal writes it. The result belongs in the shell's
// world, where the object it delivers through exists.
std::string app_document_script(std::string_view body) {
    std::string script(kAppDocumentGate);
    script += body;
    return script;
}

// Appends the text with its quotes and leaves what `out` already holds. The escapes used are also
// those of JSON, so the result can stand in a script as well as in a batch that the page parses.
// `text` must not be a view into `out`, which may move while it grows. The text a"b becomes
// "a\"b", and an empty text becomes a pair of quotes.
void append_js_string_literal(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed the byte 0xE2 would be -30 and would count as a
        // control character below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            // A raw quote would end the literal early, and a raw backslash would change the
            // meaning of the character behind it. Line breaks may not stand raw in a quoted
            // literal at all.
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
                    // Both characters are three bytes long in UTF-8 (E2 80 A8 and E2 80 A9). The
                    // two bytes after the first are skipped here and the first by the loop;
                    // otherwise they would follow the escape as stray bytes.
                    i += 2;
                } else {
                    // Other bytes are copied as they are, so UTF-8 text stays UTF-8. A character
                    // that merely shares the first byte, such as the euro sign (E2 82 AC), also
                    // comes here.
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

// Adds one pair to a batch whose closing bracket is not written here, so that it can keep growing;
// it must be added before the batch is parsed. Id 5 with {"a":1} and then id 9 with true give
// [5,{"a":1},9,true. `json_text` has to be one complete JSON value: it is not checked, and the
// page parses the batch as a whole, so a broken one loses all its messages. The id must be above
// 0, as the ids the page gives out are.
void append_channel_message(std::string& batch, std::uint64_t id, std::string_view json_text) {
    // An empty batch is how the first message is told from later ones, so a new batch has to start
    // as an empty string.
    batch.push_back(batch.empty() ? '[' : ',');
    batch += std::to_string(id);
    batch.push_back(',');
    batch += json_text;
}

// Adds a message too large for the batch as a reference to pieces held on the native side. Id 5
// with the held id "ab12" and 3 pieces gives [-5,["ab12",3]. The page fetches the three pieces,
// parses the joined text and runs callback 5; the messages behind it in the batch wait until then,
// which keeps their order. `pieces` must be at least 1: with 0 the page would parse an empty text,
// which is no JSON, and the callback would not run.
void append_held_channel_message(std::string& batch, std::uint64_t id, std::string_view held_id,
                                 std::size_t pieces) {
    batch.push_back(batch.empty() ? '[' : ',');
    // The sign is written as text because the id is unsigned, and negating it would wrap to a huge
    // positive number. A negative id is free to mark a held message since the page gives out no id
    // below 1.
    batch += "-";
    batch += std::to_string(id);
    batch += ",[";
    append_js_string_literal(batch, held_id);  // random hex digits: the same in JSON
    batch += ',';
    // The count must be the real number of pieces: the page asks for just that many, and parses
    // what it has joined from them.
    batch += std::to_string(pieces);
    batch += ']';
}

// Gives a top-level document its two labels as a frozen object; a frame gets none. The property is
// defined without further attributes, so the page can neither overwrite nor delete it. For the
// same reason the script may run only once in a document: a second run brings a new object and
// throws.
std::string labels_script(const std::string& window_label, const std::string& webview_label) {
    std::string script = "if (window === window.top) Object.defineProperty(window, '__TAMRIK_LABELS__', {value: "
                         "Object.freeze({windowLabel: ";
    // The labels are written as quoted literals, so a label with a quote or a line break in it
    // stays a value and cannot break the script.
    append_js_string_literal(script, window_label);
    script += ", webviewLabel: ";
    append_js_string_literal(script, webview_label);
    // Closes, in this order, the object with the labels, the freeze call, the property's
    // descriptor and the define call, all opened by the first string.
    script += "})});";
    return script;
}

}  // namespace window_shell
