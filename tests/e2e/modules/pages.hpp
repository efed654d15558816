// The test page of the menu, tray and drop run: it reports its checks through the "report" command and
// hands over to the harness with "phase-done" {name}; the harness answers with the page event "e2e-next"
// (the native side reaches an app page by events, not by scripts run in its world).
#pragma once

namespace modules_e2e::pages {

// Menus, tray and drops run in turn; an exception in one is reported as a failed check and the
// next still runs, so "end" follows. handOver stores resume before it invokes, because "e2e-next"
// may arrive before the reply. until gives up after 600 x 50 ms, about 30 seconds. A step that
// should be refused but succeeds gives a text starting with "served", which fails its check. One
// refusal first appends "inner" as sixth child of the File menu, so removeAt(5) restores the five.
// Tray changes come before handOver('tray'), as the harness looks for them all in one record.
inline constexpr const char* kIndex = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>modules</title>
<script>
const internals = window.__TAMRIK_INTERNALS__;
const api = window.__TAMRIK__;
const { Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem } = api.menu;
function report(name, ok, detail) {
  return internals.invoke('report', { name, ok: !!ok, detail: detail === undefined ? '' : String(detail) });
}
let resume = null;
window.addEventListener('e2e-next', () => { const r = resume; resume = null; if (r) r(); });
function handOver(name) {
  const next = new Promise((resolve) => { resume = resolve; });
  return internals.invoke('phase-done', { name }).then(() => next);
}
async function failure(step) {
  try { return 'served: ' + JSON.stringify(await step()); } catch (e) { return String(e); }
}
async function until(test) {
  for (let i = 0; i < 600 && !test(); ++i) await new Promise((r) => setTimeout(r, 50));
  return test();
}
const actions = [];
const menuEvents = [];

async function menus() {
  await api.menu.onMenuEvent((id) => menuEvents.push(id));
  const act = (id) => actions.push(id);
  const open = await MenuItem.new({ id: 'page-open', text: '&Open', accelerator: 'CmdOrCtrl+O', action: act });
  const wrap = await CheckMenuItem.new({ id: 'wrap', text: 'Wrap', checked: false, action: act });
  const separator = await PredefinedMenuItem.new({ item: 'Separator' });
  const copy = await PredefinedMenuItem.new({ item: 'Copy' });
  const pixels = await api.image.Image.new(new Uint8Array(16 * 16 * 4).fill(200), 16, 16);
  const iconic = await IconMenuItem.new({ id: 'iconic', text: 'Iconic', icon: pixels });
  const file = await Submenu.new({ id: 'file', text: '&File', items: [open, wrap, separator, copy, iconic] });
  const bar = await Menu.new({ items: [file] });
  const fallback = await Menu.default();
  await fallback.setAsAppMenu();
  await handOver('app-menu');  // the harness finds the default menu in place of the shell's own
  // Shown before the changes below, which the bar must follow.
  await bar.setAsWindowMenu();

  const listed = await file.items();
  await report('items lists the children with their ids and kinds',
    JSON.stringify(listed.map((i) => i.kind)) === '["MenuItem","Check","Predefined","Predefined","Icon"]' &&
    listed[0].id === 'page-open' && listed[4].id === 'iconic', listed.map((i) => i.id + ':' + i.kind).join(' '));
  const got = await file.get('wrap');
  const none = await file.get('no-such-id');
  await report('get finds a child by id', got instanceof CheckMenuItem && got.id === 'wrap' && none === null,
    got && got.id);

  await open.setText('&Open File');
  await open.setEnabled(false);
  const disabled = await open.isEnabled();
  await open.setEnabled(true);
  await wrap.setChecked(true);
  await open.setAccelerator('Shift+F5');
  await report('text, enabled and checked follow their changes',
    (await open.text()) === '&Open File' && disabled === false && (await open.isEnabled()) &&
    (await wrap.isChecked()) === true, await open.text());

  const removed = await file.removeAt(4);
  await file.insert(iconic, 0);
  const reordered = (await file.items()).map((i) => i.id);
  await file.remove(iconic);
  await file.append(iconic);
  const beyond = await file.removeAt(99);
  await report('remove_at, insert, remove and append reorder the children',
    removed.id === 'iconic' && reordered[0] === 'iconic' && reordered.length === 5 && beyond === null &&
    (await file.items()).map((i) => i.id).join() === listed.map((i) => i.id).join(), reordered.join());

  const refusals = [
    ['a menu cannot hold itself', () => file.append(file), 'cannot hold itself'],
    ['a menu inside the submenu it holds is refused', async () => {
      const inner = await Submenu.new({ text: 'inner' });
      await file.append(inner);
      return inner.append(file);
    }, 'cannot hold itself'],
    ['a Menu is no item of another menu', () => file.append(bar), 'Submenu'],
    ['an unknown predefined item is refused', () => PredefinedMenuItem.new({ item: 'Bogus' }), 'Bogus'],
    ['an accelerator that is none is refused', () => open.setAccelerator('Hyper+Q'), 'invalid accelerator'],
    ['a plain item has no check state', () => api.core.invoke('plugin:menu|is_checked', { rid: open.rid }), 'has no command'],
    ['a closed item is gone', async () => { const t = await MenuItem.new({ text: 't' }); await t.close(); return t.text(); }, 'invalid'],
  ];
  for (const [name, step, expected] of refusals) {
    const text = await failure(step);
    await report(name, !text.startsWith('served') && text.includes(expected), text);
  }
  (await file.items()).length === 6 && await file.removeAt(5);  // the inner submenu of the refusal above

  const top = await fallback.items();
  await report('the default menu has its five submenus', top.length === 5 && (await top[0].text()) === '&File',
    top.length);

  await handOver('menu-bar');  // the harness checks the bar and clicks "Open File" and "Wrap" in it
  await until(() => actions.length >= 2 && menuEvents.length >= 2);
  await report('clicks in the window menu reach the actions and the menu event', actions.join() === 'page-open,wrap' &&
    menuEvents.join() === 'page-open,wrap', actions.join() + ' / ' + menuEvents.join());
  await report('a click on a check item toggles it', (await wrap.isChecked()) === false, await wrap.isChecked());

  await file.popup(new api.dpi.LogicalPosition(20, 30));
  await handOver('popup');  // the harness clicks "Open File" in the popup
  await until(() => actions.length >= 3);
  await report('a click in a popup reaches the action', actions[2] === 'page-open', actions.join());
}

async function tray() {
  const act = (id) => actions.push(id);
  const trayAction = await MenuItem.new({ id: 'tray-action', text: 'Tray &Action', action: act });
  const trayCheck = await CheckMenuItem.new({ text: 'Tray Check', checked: true });
  const trayMenu = await Menu.new({ items: [trayAction, trayCheck] });
  const clicks = [];
  const rgba = new Uint8Array([255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9]);
  const icon = await api.tray.TrayIcon.new({ id: 'main-tray', tooltip: 'Tip one', title: 'Title one',
    icon: await api.image.Image.new(rgba, 2, 2), menu: trayMenu, action: (e) => clicks.push(e) });
  const found = await api.tray.TrayIcon.getById('main-tray');
  const missing = await api.tray.TrayIcon.getById('no-such-tray');
  await report('a tray icon is created and found by id', icon.id === 'main-tray' && found && found.id === 'main-tray' &&
    missing === null, icon.id);
  const twice = await failure(() => api.tray.TrayIcon.new({ id: 'main-tray' }));
  await report('a second tray icon with the same id is refused', twice.includes('already exists'), twice);

  await until(() => clicks.length >= 1 && actions.includes('tray-action'));
  await report('the tray menu entry clicked on the tray reaches its action', actions.includes('tray-action'), actions.join());
  await report('a click on the tray icon reaches the page', clicks.length === 1 && clicks[0].type === 'Click' &&
    clicks[0].id === 'main-tray' && clicks[0].button === 'Left' && clicks[0].position.x === 11, JSON.stringify(clicks));

  await icon.setTooltip('Tip two');
  await icon.setTitle('Title two');
  await icon.setVisible(false);
  await trayAction.setText('Tray Renamed');
  await icon.setTempDirPath('/tmp');
  await icon.setIconAsTemplate(true);
  await handOver('tray');  // the harness reads what the stand-in watcher saw
  await api.tray.TrayIcon.removeById('main-tray');
  const afterRemove = await api.tray.TrayIcon.getById('main-tray');
  await report('a removed tray icon is gone', afterRemove === null, afterRemove);
  await handOver('tray-removed');
}

async function drops() {
  const seen = [];
  await api.webview.getCurrentWebview().onDragDropEvent((e) => seen.push(e.payload));
  // The harness asks with the event "e2e-drops" and the step's name.
  window.addEventListener('e2e-drops', (e) =>
    internals.invoke('report', { name: e.detail, ok: true, detail: JSON.stringify(seen.splice(0)) }));
  await handOver('drop-ready');  // the harness drags a file from another program onto the page, then reports
}

(async () => {
  try { await menus(); } catch (e) { await report('menu steps ran through', false, e); }
  try { await tray(); } catch (e) { await report('tray steps ran through', false, e); }
  try { await drops(); } catch (e) { await report('drop steps ran through', false, e); }
  await internals.invoke('phase-done', { name: 'end' });
})();
</script></head><body style="margin:0"><div style="width:100%;height:100vh">drop here</div></body></html>)HTML";

}  // namespace modules_e2e::pages
