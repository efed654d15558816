// The test pages of the page API run: each reports its checks through the "report" command.
#pragma once

namespace config_e2e::pages {

// Reporting helpers every page starts with. @KEYS@ is replaced with the refused keys as a JSON list.
inline constexpr const char* kPrelude = R"JS(
const earlyApi = window.__TAMRIK__;
const earlyKeys = earlyApi ? Object.keys(earlyApi).sort() : [];
const internals = window.__TAMRIK_INTERNALS__;
function report(name, ok, detail) {
  return internals.invoke('report', { name, ok: !!ok, detail: detail === undefined ? '' : String(detail) });
}
async function refusal(cmd, args) {
  try { const value = await window.__TAMRIK__.core.invoke(cmd, args || {}); return { ok: false, text: 'served: ' + JSON.stringify(value) }; }
  catch (e) { const text = String(e); return { ok: text.includes(cmd), text }; }
}
)JS";

// The checks run in one async function, each awaited before the next, and phase-done goes out
// last, so a rejection nobody catches ends the run without it. The prelude sorts the keys it
// captured, so the expected list must stay in alphabetical order. The message listener is added
// before the frame loads, or its single message could be missed. refusal() counts an error as a
// refusal only if its text names the command; the file URL check looks for the URL instead and
// rules out text starting with "served". The image is 2 by 1 pixels at 4 bytes each, hence 8
// bytes.
inline constexpr const char* kIndex = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>index</title>
<script>@PRELUDE@
const expected = ['app', 'clipboardManager', 'core', 'dialog', 'dpi', 'event', 'globalShortcut', 'image', 'menu',
  'mocks', 'notification', 'opener', 'path', 'tray', 'webview', 'webviewWindow', 'window'];
const refusedKeys = @KEYS@;
(async () => {
  await report('api object with its 17 members before the first page script',
               JSON.stringify(earlyKeys) === JSON.stringify(expected), earlyKeys.join(','));
  const api = window.__TAMRIK__;
  let readOnly = false;
  try { 'use strict'; api.dialog = 1; } catch (e) { readOnly = true; }
  await report('plug-in members are read-only', readOnly || api.dialog !== 1, typeof api.dialog);

  const frameSeen = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
  const frame = document.createElement('iframe');
  frame.src = 'app://localhost/frame.html';
  document.body.appendChild(frame);
  const inFrame = await frameSeen;
  await report('no api object inside a frame', inFrame === 'undefined', inFrame);

  try {
    const title = await api.core.invoke('plugin:window|title', { label: 'main' });
    await report('window title allowed from the main page', title === 'Bundle Title 9.9.9', title);
  } catch (e) { await report('window title allowed from the main page', false, e); }
  const viaWrapper = await api.window.getCurrentWindow().title().catch((e) => 'refused: ' + e);
  await report('window title through the window member', viaWrapper === 'Bundle Title 9.9.9', viaWrapper);

  const setTitle = await refusal('plugin:window|set_title', { label: 'main', value: 'changed' });
  const after = await api.core.invoke('plugin:window|title', { label: 'main' });
  await report('set_title refused naming the key, title unchanged', setTitle.ok && after === 'Bundle Title 9.9.9',
               setTitle.text + ' / ' + after);

  const name = await api.app.getName().catch((e) => 'refused: ' + e);
  const version = await api.app.getVersion().catch((e) => 'refused: ' + e);
  await report('app name is the product name, not the bundle title', name === 'Tamrik App Generator', name);
  await report('app version is the product version, not the bundle version', version === '0.1.0', version);

  const bad = [];
  for (const key of refusedKeys) { const r = await refusal(key); if (!r.ok) bad.push(key + ' -> ' + r.text); }
  await report('every plug-in key outside the grant is refused', bad.length === 0 && refusedKeys.length === 31,
               refusedKeys.length + ' keys; ' + bad.join('; '));

  const https = await api.opener.openUrl('https://example.com/opened?from=page').then(() => 'ok', (e) => 'refused: ' + e);
  await report('open_url with an https URL is served', https === 'ok', https);
  const file = await refusal('plugin:opener|open_url', { url: 'file:///etc/passwd' });
  await report('open_url with a file URL is refused by the scope', file.text.includes('file:///etc/passwd') &&
               !file.text.startsWith('served'), file.text);

  await report('Notification permission starts as default', window.Notification.permission === 'default',
               window.Notification.permission);
  const joined = await api.path.join('/a/b', '../c', 'd.txt').catch((e) => 'refused: ' + e);
  const ext = await api.path.extname('/x/archive.tar.gz').catch((e) => 'refused: ' + e);
  await report('path functions answer', joined === '/a/c/d.txt' && ext === 'gz', joined + ' ' + ext);

  const img = await api.image.Image.new(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), 2, 1);
  const size = await img.size();
  const pixels = await img.rgba();
  await img.close();
  const closedAgain = await img.close().then(() => 'closed twice', (e) => String(e));
  await report('image resources hold their pixels until closed', size.width === 2 && size.height === 1 &&
               pixels.join(',') === '1,2,3,4,5,6,7,8' && closedAgain.includes('invalid'), closedAgain);

  const got = new Promise((resolve) => api.event.listen('test-event', (e) => resolve(e)));
  const unlisten = await api.event.listen('other-event', () => {});
  await api.event.emit('test-event', { n: 7 });
  const delivered = await got;
  await unlisten();
  await report('an emitted event reaches its listener', delivered.event === 'test-event' && delivered.payload.n === 7,
               JSON.stringify(delivered));

  const tray = await api.tray.TrayIcon.new({ tooltip: 't' }).then(() => 'created', (e) => String(e));
  await report('tray without a status-notifier tray is a clear error', tray.includes('status-notifier'), tray);
  const nsapp = await api.core.invoke('plugin:menu|set_as_help_menu_for_nsapp', { rid: 1 }).then(() => 'ok', (e) => String(e));
  await report('macOS-only menu commands succeed and do nothing', nsapp === 'ok', nsapp);

  const link = document.createElement('a');
  link.href = 'https://example.com/clicked-link';
  link.target = '_blank';
  link.textContent = 'link';
  document.body.appendChild(link);
  link.click();
  await internals.invoke('phase-done', {});
})();
</script></head><body></body></html>)HTML";

inline constexpr const char* kFrame = R"HTML(<!doctype html><html><body><script>
parent.postMessage(typeof window.__TAMRIK__, '*');
</script></body></html>)HTML";

// Has to be loaded in the window labelled "browser", since the label check compares with that
// name, and it asks for the title of "main" to show that the grant does not reach across windows.
// Unlike a browser's own blocking dialogs, alert must return undefined within 1000 ms and confirm
// must hand back a promise. That type is checked before the await, because awaiting a plain true
// would give the same answer. The last check needs the native dialog to be accepted: a cancelled
// one reports a failure, and one left open holds back phase-done.
inline constexpr const char* kOther = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>@PRELUDE@
(async () => {
  const r = await refusal('plugin:window|title', { label: 'main' });
  await report('window title refused from another window label', r.ok, r.text);
  const current = window.__TAMRIK__.window.getCurrentWindow().label;
  await report('the current window of the page API is the page own window', current === 'browser', current);
  const before = Date.now();
  const alerted = window.alert('alert-text-5121');
  await report('alert returns at once', alerted === undefined && Date.now() - before < 1000, Date.now() - before);
  const pending = window.confirm('confirm-text-5121');
  await report('confirm returns a promise', pending instanceof Promise, typeof pending);
  const answer = await pending;
  await report('confirm resolves with the answer of the native dialog', answer === true, answer);
  await internals.invoke('phase-done', {});
})();
</script></head><body></body></html>)HTML";

// A remote page in the main window: it finds no page API and no bridge, so it tries the message handler
// itself and tells its own server what it found.
inline constexpr const char* kRemote = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
(async () => {
  const out = { api: typeof window.__TAMRIK__, internals: typeof window.__TAMRIK_INTERNALS__ };
  try {
    const handler = window.webkit.messageHandlers.tamrikInvoke;
    await handler.postMessage({ cmd: 'plugin:window|title', payload: JSON.stringify({ label: 'main' }), token: '' });
    out.title = 'served';
  } catch (e) {
    out.title = String(e);
  }
  await fetch('/result?' + encodeURIComponent(JSON.stringify(out)));
})();
</script></head><body></body></html>)HTML";

}  // namespace config_e2e::pages
