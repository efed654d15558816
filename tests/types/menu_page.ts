// A page that builds its own menu bar, a context menu, a tray icon and an icon from bytes, as the guide
// shows: tsc fails on any of it the declarations refuse, and on any wrong use below that they let through.
const { menu, tray, image, event } = window.__TAMRIK__;

export async function buildMenus(iconBytes: Uint8Array) {
  const saved: string[] = [];
  const save = await menu.MenuItem.new({ id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S', action: (id) => saved.push(id) });
  const wrap = await menu.CheckMenuItem.new({ text: 'Wrap lines', checked: true });
  const icon = await image.Image.fromBytes(iconBytes);
  const { width } = await icon.size();
  const file = await menu.Submenu.new({
    text: '&File',
    items: [save, wrap, { item: 'Separator' }, await menu.IconMenuItem.new({ text: 'Export', icon }), { item: 'Quit' }],
  });
  const bar = await menu.Menu.new({ items: [file, await menu.Submenu.new({ text: '&Help', items: [{ item: { About: null } }] })] });
  await bar.setAsAppMenu();
  await save.setAccelerator(null);
  const checked: boolean = await wrap.isChecked();
  const first = (await file.items())[0];
  const text: string = first ? await first.text() : '';
  const unlisten = await menu.onMenuEvent((id) => saved.push(id));
  await unlisten();

  const copy = await menu.MenuItem.new({ text: 'Copy link', action: () => saved.push('copy') });
  const context = await menu.Menu.new({ items: [copy, { text: 'Open', enabled: false }, { item: 'Separator' }] });
  await context.popup(new window.__TAMRIK__.dpi.LogicalPosition(10, 20));

  const status = await tray.TrayIcon.new({
    id: 'main', icon, tooltip: 'Inventory', menu: context,
    action: (e) => { if (e.button === 'Left') saved.push(e.id); },
  });
  await status.setTooltip(null);
  await tray.TrayIcon.removeById(status.id);
  await event.emit('built', { width, checked, text });
  return saved;
}

export async function wrongMenus() {
  // @ts-expect-error an item's action receives the item's id, a text
  await menu.MenuItem.new({ text: 'x', action: (id: number) => id });
  // @ts-expect-error no predefined item of that name
  await menu.PredefinedMenuItem.new({ item: 'Print' });
  // @ts-expect-error a submenu is made with new(), not by a constructor
  new menu.Submenu({ text: 'x' });
  // @ts-expect-error setAsAppMenu is a menu bar's, not an item's
  await (await menu.MenuItem.new({ text: 'x' })).setAsAppMenu();
  // @ts-expect-error an item inside a list travels as JSON: its action would be lost
  await menu.Menu.new({ items: [{ text: 'x', action: () => {} }] });
  // @ts-expect-error a tray icon's menu is a Menu or Submenu, not an item
  await tray.TrayIcon.new({ menu: await menu.MenuItem.new({ text: 'x' }) });
}
