// Pages the e2e program serves from memory through its test schemes.
#pragma once

namespace test_pages {

// Top-level page: runs the bridge cases, reports each through the "report" command, then "phase-done".
inline constexpr const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge</title></head>
<body><p id="text">clip-marker-7261</p>
<iframe id="frame" src="wstest://other/frame.html"></iframe>
<script>
const I = window.__TAMRIK_INTERNALS__;
const frameReport = new Promise((resolve) => {
  window.addEventListener('message', (e) => { if (e.data && e.data.frame) resolve(e.data.frame); });
});
window.addEventListener('menu-ping', () => I.invoke('report', { name: 'menu event reaches the page', ok: true, detail: '' }));

function same(a, b) {
  const x = JSON.stringify(a), y = JSON.stringify(b);
  return x === y ? true : x + ' != ' + y;
}
async function outcome(promise) {
  try { return { fulfilled: await promise }; } catch (e) { return { rejected: e }; }
}
function within(promise, ms) {
  return Promise.race([promise, new Promise((r) => setTimeout(() => r('timed out'), ms))]);
}

const cases = [
  ['resolves with the object in key order', async () => {
    const args = { z: 1, a: [1, 'two', { y: null, b: true }], m: 'é"\\\u2028' };
    return same(await I.invoke('echo', args), args);
  }],
  ['undefined args are sent as an empty object', async () => same(await I.invoke('echo'), {})],
  ['null args are sent as null', async () => same(await I.invoke('echo', null), null)],
  ['unknown command is rejected as not found', async () =>
    same(await outcome(I.invoke('nosuch', {})), { rejected: 'Command nosuch not found' })],
  ['a name holding NUL characters is looked up whole', async () =>
    same(await outcome(I.invoke('no\u0000such\u0000', { a: '\u0000' })),
         { rejected: 'Command no\u0000such\u0000 not found' })],
  ['refused command is rejected as not found', async () =>
    same(await outcome(I.invoke('refused', { a: 1 })), { rejected: 'Command refused not found' })],
  ['rejection is the native text as a string', async () => {
    const r = await outcome(I.invoke('fail'));
    return typeof r.rejected === 'string' ? same(r, { rejected: 'boom "quoted" \\ \n end' }) : 'not a string';
  }],
  ['bytes from a Uint8Array', async () => same(await I.invoke('echo', new Uint8Array([0, 1, 2, 255])), { bytes: [0, 1, 2, 255] })],
  ['bytes from an ArrayBuffer', async () => same(await I.invoke('echo', new Uint8Array([9, 8]).buffer), { bytes: [9, 8] })],
  ['bytes from a view with an offset', async () =>
    same(await I.invoke('echo', new Uint8Array([1, 2, 3, 4, 5]).subarray(1, 3)), { bytes: [2, 3] })],
  ['NUL characters survive in JSON text', async () => same(await I.invoke('echo', { s: 'a\u0000b' }), { s: 'a\u0000b' })],
  ['a long payload arrives whole', async () => {
    const args = { s: 'é\u0000'.repeat(50000) };
    return same(await I.invoke('echo', args), args);
  }],
  ['empty bytes', async () => same(await I.invoke('echo', new ArrayBuffer(0)), { bytes: [] })],
  ['reply settled on another thread', async () => same(await I.invoke('later'), { late: true })],
  ['reply dropped unsettled rejects', async () =>
    same(await outcome(I.invoke('drop')), { rejected: 'The call was dropped without an answer' })],
  ['first settlement wins', async () => same(await outcome(I.invoke('twice')), { fulfilled: 1 })],
  ['call names its webview, window and page', async () =>
    same(await I.invoke('whoami'), { webview: 'main', window: 'main', url: location.href })],
  ['300 calls in flight all settle with their own answers', async () => {
    const answers = await Promise.all([...Array(300).keys()].map((i) => I.invoke('echo', { i })));
    return answers.every((a, i) => a.i === i) ? true : 'mixed up';
  }],
  // One task's calls go to the native side together: what frames them in the page (lengths, colons,
  // spaces, NULs) is in their payloads too, and calls with a body of their own or past a batch's size
  // go between them.
  ['calls of every form made in one task settle with their own answers', async () => {
    const calls = [];
    for (let i = 0; i < 60; ++i) {
      const args = { i, s: i + ':' + ' 5:x\u0000'.repeat(i % 3) + 'é'.repeat(i % 2 ? 4000 : 1) };
      calls.push([I.invoke('echo', args), args]);
      if (i % 20 === 7) calls.push([I.invoke('echo', new Uint8Array([i, 58, 32, 0])), { bytes: [i, 58, 32, 0] }]);
      if (i % 20 === 13) {
        const long = { i, s: '9:'.repeat(40000) };
        calls.push([I.invoke('echo', long), long]);
      }
      if (i % 20 === 17) calls.push([outcome(I.invoke('no 1:such', {})), { rejected: 'Command no 1:such not found' }]);
    }
    const answers = await Promise.all(calls.map((c) => c[0]));
    const wrong = answers.findIndex((a, n) => same(a, calls[n][1]) !== true);
    return wrong < 0 ? true : 'call ' + wrong + ' was answered ' + JSON.stringify(answers[wrong]).slice(0, 200);
  }],
  // The page may dispatch batches itself (it is its own): a frame's length is decimal digits and nothing
  // else a number can be written as, so "1e1:" frames no call.
  ['a batch the page frames itself is read by decimal lengths only', async () => {
    const heard = [];
    const listener = (event) => heard.push(String(event.detail));
    document.addEventListener('tamrik-bridge-answer', listener);
    const call = (id) => 'j' + id + '\u0000{}\u0000echo';
    const send = (batch) =>
      document.dispatchEvent(new CustomEvent('tamrik-bridge-call', { detail: batch, cancelable: true }));
    send('1e1:' + call(99991));
    send('0x10:' + call(99992));
    send(' 14:' + call(99993));
    send(call(99990).length + ':' + call(99990));
    const answered = (id) => heard.some((text) => text.includes('f' + id + ' ') || text.includes('x' + id + ' '));
    for (let turns = 0; !answered(99990) && turns < 1000; ++turns) await I.invoke('echo', { turns });
    await I.invoke('echo', {});
    document.removeEventListener('tamrik-bridge-answer', listener);
    if (!answered(99990)) return 'the well-framed batch was not answered';
    const wrongly = [99991, 99992, 99993].filter(answered);
    return wrongly.length === 0 ? true : 'calls ' + wrongly.join(', ') + ' were read from ill-framed batches';
  }],
  ['channel value and 1000 messages from a thread in order', async () => {
    const got = [];
    let finish;
    const all = new Promise((r) => { finish = r; });
    const channel = new I.Channel((m) => { got.push(m); if (got.length === 1000) finish(); });
    if (JSON.stringify({ c: channel }) !== '{"c":"__CHANNEL__:' + channel.id + '"}') return 'bad JSON form';
    if (String(channel) !== '__CHANNEL__:' + channel.id) return 'bad text form';
    const reply = await I.invoke('stream', { onEvent: channel, count: 1000 });
    await within(all, 60000);
    if (got.length !== 1000) return 'got ' + got.length + ' messages';
    for (let i = 0; i < 1000; ++i) if (got[i].i !== i) return 'out of order at ' + i;
    if (got[0].s !== 'q"\\\u2028<\/script>') return 'text mangled: ' + got[0].s;
    return same(reply, { sent: 1000 });
  }],
  ['a large channel message among small ones arrives whole and in order', async () => {
    const got = [];
    let finish;
    const all = new Promise((r) => { finish = r; });
    const channel = new I.Channel((m) => { got.push(m); if (got.length === 200) finish(); });
    await I.invoke('stream', { onEvent: channel, count: 200, large_at: 100 });
    await within(all, 60000);
    for (let i = 0; i < 200; ++i) if (got[i].i !== i) return 'out of order at ' + i;
    const large = got[100].large;
    const unit = 'ab\u00e9\u{1F600}"';
    if (typeof large !== 'string' || large.length < (3 << 20) / 9 * unit.length) return 'large message cut';
    for (let at = 0; at < large.length; at += unit.length)
      if (large.substr(at, unit.length) !== unit) return 'large message mangled at ' + at;
    return true;
  }],
  ['init script runs after the bridge', async () => window.__TEST_INIT__ === 'object' || String(window.__TEST_INIT__)],
  ['internals cannot be replaced', async () => {
    try { window.__TAMRIK_INTERNALS__ = null; } catch (e) {}
    return window.__TAMRIK_INTERNALS__ === I;
  }],
  ['scheme page is a secure context', async () => window.isSecureContext === true],
  ['scheme answers status, headers and body', async () => {
    const r = await fetch('/headers');
    const body = await r.text();
    const missing = await fetch('/missing');
    return same([r.status, r.headers.get('x-first'), r.headers.get('x-second'), r.headers.get('content-type'), body,
                 missing.status, await missing.text()],
                [201, 'one', 'two', 'text/plain; charset=utf-8', 'hello', 404, 'no such page: /missing']);
  }],
  ['cross-origin frame has no bridge and no message handler to post to', async () => {
    const frame = await within(frameReport, 60000);
    return same(frame, { internals: 'undefined', init: 'undefined', handler: false });
  }],
];

(async () => {
  for (const [name, run] of cases) {
    let ok = false, detail = '';
    try { const r = await run(); ok = r === true; if (!ok) detail = String(r); } catch (e) { detail = 'threw ' + String(e); }
    await I.invoke('report', { name, ok, detail });
  }
  await I.invoke('phase-done', {});
})();
</script></body></html>)HTML";

// Another origin: it must not see the bridge, nor a message handler; were there one, posts carrying no or
// a wrong token must not be served.
inline constexpr const char* kFrame = R"HTML(<!doctype html>
<html><body><script>
(async () => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tamrikInvoke;
  async function attempt(message) {
    try { return 'fulfilled:' + JSON.stringify(await handler.postMessage(message)); } catch (e) { return 'rejected'; }
  }
  const out = { internals: typeof window.__TAMRIK_INTERNALS__, init: typeof window.__TEST_INIT__, handler: !!handler };
  if (handler) {
    out.noToken = await attempt({ cmd: 'forged', payload: '{}' });
    out.wrongToken = await attempt({ cmd: 'forged', payload: '{}', token: '0'.repeat(64) });
    out.noTokenText = await attempt('{}\u0000forged');
    out.wrongTokenText = await attempt('{}\u0000forged\u0000' + '0'.repeat(64));
    out.shortText = await attempt('{}\u0000forged\u0000');
  }
  parent.postMessage({ frame: out }, '*');
})();
</script></body></html>)HTML";

// Reached by navigation: the bridge is injected into every new top-level document.
inline constexpr const char* kSecond = R"HTML(<!doctype html>
<html><body><script>window.__TAMRIK_INTERNALS__.invoke('second-page', {});</script></body></html>)HTML";

// For the lifecycle modes: says it has loaded and hands over a channel.
inline constexpr const char* kLoaded = R"HTML(<!doctype html>
<html><body><script>
const I = window.__TAMRIK_INTERNALS__;
I.invoke('loaded', { onEvent: new I.Channel(() => {}) });
</script></body></html>)HTML";

}  // namespace test_pages
