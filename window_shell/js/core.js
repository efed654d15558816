// The page API object window.__TAMRIK__: the command bridge and the wrappers of the window shell's core
// modules. Runs in the top-level document only, right after the internal bridge.
(function () {
  'use strict';
  const internals = window.__TAMRIK_INTERNALS__;
  if (!internals || window !== window.top || window.__TAMRIK__) return;

  // ---- core ------------------------------------------------------------------------------------

  const mockState = { handler: null };

  function invoke(cmd, args, options) {
    if (mockState.handler) {
      try { return Promise.resolve(mockState.handler(cmd, args === undefined ? {} : args, options)); }
      catch (e) { return Promise.reject(e); }
    }
    return internals.invoke(cmd, args === undefined ? {} : args, options);
  }

  function plugin(module, command, args) {
    return invoke('plugin:' + module + '|' + command, args);
  }

  const Channel = internals.Channel;

  function transformCallback(callback, once) { return internals.transformCallback(callback, !!once); }

  // A URL of the given custom scheme that serves the file at filePath.
  function convertFileSrc(filePath, protocol) {
    const scheme = protocol || 'asset';
    return scheme + '://localhost/' + encodeURIComponent(filePath);
  }

  // A native resource (image, menu, tray icon) held by id; close() releases it on the native side.
  class Resource {
    #rid;
    constructor(rid) { this.#rid = rid; }
    get rid() { return this.#rid; }
    async close() { return plugin('resources', 'close', { rid: this.#rid }); }
  }

  function isTamrik() { return true; }

  const core = Object.freeze({ invoke, Channel, transformCallback, convertFileSrc, Resource, isTamrik });

  // ---- dpi -------------------------------------------------------------------------------------

  class LogicalSize {
    constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height; }
    toPhysical(scaleFactor) { return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor); }
    toJSON() { return { Logical: { width: this.width, height: this.height } }; }
  }
  class PhysicalSize {
    constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }
    toLogical(scaleFactor) { return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor); }
    toJSON() { return { Physical: { width: this.width, height: this.height } }; }
  }
  class LogicalPosition {
    constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
    toPhysical(scaleFactor) { return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor); }
    toJSON() { return { Logical: { x: this.x, y: this.y } }; }
  }
  class PhysicalPosition {
    constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
    toLogical(scaleFactor) { return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor); }
    toJSON() { return { Physical: { x: this.x, y: this.y } }; }
  }
  const dpi = Object.freeze({ LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition });

  // ---- event -----------------------------------------------------------------------------------

  const TamrikEvent = Object.freeze({
    WINDOW_RESIZED: 'tamrik://resize',
    WINDOW_MOVED: 'tamrik://move',
    WINDOW_CLOSE_REQUESTED: 'tamrik://close-requested',
    WINDOW_DESTROYED: 'tamrik://destroyed',
    WINDOW_FOCUS: 'tamrik://focus',
    WINDOW_BLUR: 'tamrik://blur',
    WINDOW_THEME_CHANGED: 'tamrik://theme-changed',
    DRAG_ENTER: 'tamrik://drag-enter',
    DRAG_OVER: 'tamrik://drag-over',
    DRAG_DROP: 'tamrik://drag-drop',
    DRAG_LEAVE: 'tamrik://drag-leave',
    MENU_EVENT: 'tamrik://menu-event',
  });

  function targetOf(target) {
    if (target === undefined) return { kind: 'Any' };
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
    return target;
  }

  async function listen(event, handler, options) {
    const target = targetOf(options && options.target);
    const channel = new Channel((message) => handler(message));
    const eventId = await plugin('event', 'listen', { event, target, handler: channel });
    return async () => {
      internals.unregisterCallback(channel.id);
      return plugin('event', 'unlisten', { event, eventId });
    };
  }

  async function once(event, handler, options) {
    const unlisten = await listen(event, (message) => { unlisten(); handler(message); }, options);
    return unlisten;
  }

  async function emit(event, payload) { return plugin('event', 'emit', { event, payload }); }

  async function emitTo(target, event, payload) {
    return plugin('event', 'emit_to', { target: targetOf(target), event, payload });
  }

  const event = Object.freeze({ TamrikEvent, listen, once, emit, emitTo });

  // ---- image -----------------------------------------------------------------------------------

  function bytesOf(data) {
    if (data instanceof ArrayBuffer) return Array.from(new Uint8Array(data));
    if (ArrayBuffer.isView(data)) return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    return Array.from(data);
  }

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await plugin('image', 'new', { rgba: bytesOf(rgba), width, height }));
    }
    static async fromBytes(bytes) { return new Image(await plugin('image', 'from_bytes', { bytes: bytesOf(bytes) })); }
    static async fromPath(path) { return new Image(await plugin('image', 'from_path', { path })); }
    async rgba() { return new Uint8Array(await plugin('image', 'rgba', { rid: this.rid })); }
    async size() { return plugin('image', 'size', { rid: this.rid }); }
  }

  // An image argument as the native side takes it: a resource id, a path, or bytes.
  function imageArg(image) {
    if (image === null || image === undefined) return null;
    if (image instanceof Image) return image.rid;
    if (typeof image === 'string') return image;
    return bytesOf(image);
  }

  const image = Object.freeze({ Image, transformImage: imageArg });

  // ---- menu ------------------------------------------------------------------------------------

  function menuItemOptions(kind, options) {
    const copy = Object.assign({}, options);
    if (copy.icon !== undefined) copy.icon = imageArg(copy.icon);
    if (copy.items) copy.items = copy.items.map((item) => (item instanceof MenuItemBase ? [item.rid, item.kind] : item));
    return { kind, options: copy };
  }

  class MenuItemBase extends Resource {
    #id; #kind;
    constructor(rid, id, kind) { super(rid); this.#id = id; this.#kind = kind; }
    get id() { return this.#id; }
    get kind() { return this.#kind; }
    static async create(kind, options, Cls) {
      const handler = options && options.action ? new Channel(() => options.action(result.id)) : undefined;
      const args = menuItemOptions(kind, Object.assign({}, options, { action: undefined }));
      if (handler) args.handler = handler;
      const [rid, id] = await plugin('menu', 'new', args);
      const result = new Cls(rid, id, kind);
      return result;
    }
    async text() { return plugin('menu', 'text', { rid: this.rid, kind: this.kind }); }
    async setText(text) { return plugin('menu', 'set_text', { rid: this.rid, kind: this.kind, text }); }
  }

  class MenuItem extends MenuItemBase {
    static async new(options) { return MenuItemBase.create('MenuItem', options, MenuItem); }
    async isEnabled() { return plugin('menu', 'is_enabled', { rid: this.rid, kind: this.kind }); }
    async setEnabled(enabled) { return plugin('menu', 'set_enabled', { rid: this.rid, kind: this.kind, enabled }); }
    async setAccelerator(accelerator) {
      return plugin('menu', 'set_accelerator', { rid: this.rid, kind: this.kind, accelerator });
    }
  }

  class CheckMenuItem extends MenuItem {
    static async new(options) { return MenuItemBase.create('Check', options, CheckMenuItem); }
    async isChecked() { return plugin('menu', 'is_checked', { rid: this.rid }); }
    async setChecked(checked) { return plugin('menu', 'set_checked', { rid: this.rid, checked }); }
  }

  class IconMenuItem extends MenuItem {
    static async new(options) { return MenuItemBase.create('Icon', options, IconMenuItem); }
    async setIcon(icon) { return plugin('menu', 'set_icon', { rid: this.rid, icon: imageArg(icon) }); }
  }

  class PredefinedMenuItem extends MenuItemBase {
    static async new(options) { return MenuItemBase.create('Predefined', options, PredefinedMenuItem); }
  }

  function itemFrom([rid, id, kind]) {
    const Cls = { Submenu, Check: CheckMenuItem, Icon: IconMenuItem, Predefined: PredefinedMenuItem }[kind] || MenuItem;
    return new Cls(rid, id, kind);
  }

  class MenuBase extends MenuItemBase {
    async append(items) { return plugin('menu', 'append', { rid: this.rid, kind: this.kind, items: itemArgs(items) }); }
    async prepend(items) { return plugin('menu', 'prepend', { rid: this.rid, kind: this.kind, items: itemArgs(items) }); }
    async insert(items, position) {
      return plugin('menu', 'insert', { rid: this.rid, kind: this.kind, items: itemArgs(items), position });
    }
    async remove(item) { return plugin('menu', 'remove', { rid: this.rid, kind: this.kind, item: [item.rid, item.kind] }); }
    async removeAt(position) {
      const item = await plugin('menu', 'remove_at', { rid: this.rid, kind: this.kind, position });
      return item ? itemFrom(item) : null;
    }
    async items() { return (await plugin('menu', 'items', { rid: this.rid, kind: this.kind })).map(itemFrom); }
    async get(id) {
      const item = await plugin('menu', 'get', { rid: this.rid, kind: this.kind, id });
      return item ? itemFrom(item) : null;
    }
    async popup(at, window) {
      return plugin('menu', 'popup', { rid: this.rid, kind: this.kind, window: window ? window.label : null, at: at || null });
    }
  }

  function itemArgs(items) {
    return (Array.isArray(items) ? items : [items]).map((item) => (item instanceof MenuItemBase ? [item.rid, item.kind] : item));
  }

  class Submenu extends MenuBase {
    static async new(options) { return MenuItemBase.create('Submenu', options, Submenu); }
    async isEnabled() { return plugin('menu', 'is_enabled', { rid: this.rid, kind: this.kind }); }
    async setEnabled(enabled) { return plugin('menu', 'set_enabled', { rid: this.rid, kind: this.kind, enabled }); }
    async setAsWindowsMenuForNSApp() { return plugin('menu', 'set_as_windows_menu_for_nsapp', { rid: this.rid }); }
    async setAsHelpMenuForNSApp() { return plugin('menu', 'set_as_help_menu_for_nsapp', { rid: this.rid }); }
  }

  class Menu extends MenuBase {
    static async new(options) { return MenuItemBase.create('Menu', options, Menu); }
    static async default() {
      const [rid, id] = await plugin('menu', 'create_default');
      return new Menu(rid, id, 'Menu');
    }
    async setAsAppMenu() { return plugin('menu', 'set_as_app_menu', { rid: this.rid }); }
    async setAsWindowMenu(window) {
      return plugin('menu', 'set_as_window_menu', { rid: this.rid, window: window ? window.label : null });
    }
  }

  // Every activation of an item the page made, with the item's id, besides the item's own action.
  async function onMenuEvent(handler) { return listen(TamrikEvent.MENU_EVENT, (e) => handler(e.payload)); }

  const menu = Object.freeze({ Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem, onMenuEvent });

  // ---- mocks -----------------------------------------------------------------------------------

  // For tests of pages outside the shell: invoke() answers from the given handler.
  function mockIPC(handler) { mockState.handler = handler; }
  function clearMocks() { mockState.handler = null; }
  const mocks = Object.freeze({ mockIPC, clearMocks });

  // ---- path ------------------------------------------------------------------------------------

  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8, Public: 9,
    Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15, AppCache: 16, AppLog: 17,
    Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
  });

  function directory(name) { return () => plugin('path', 'resolve_directory', { directory: BaseDirectory[name] }); }

  const path = Object.freeze({
    BaseDirectory,
    sep: () => '/',
    delimiter: () => ':',
    appConfigDir: directory('AppConfig'), appDataDir: directory('AppData'), appLocalDataDir: directory('AppLocalData'),
    appCacheDir: directory('AppCache'), appLogDir: directory('AppLog'), audioDir: directory('Audio'),
    cacheDir: directory('Cache'), configDir: directory('Config'), dataDir: directory('Data'),
    desktopDir: directory('Desktop'), documentDir: directory('Document'), downloadDir: directory('Download'),
    executableDir: directory('Executable'), fontDir: directory('Font'), homeDir: directory('Home'),
    localDataDir: directory('LocalData'), pictureDir: directory('Picture'), publicDir: directory('Public'),
    resourceDir: directory('Resource'), runtimeDir: directory('Runtime'), templateDir: directory('Template'),
    videoDir: directory('Video'), tempDir: directory('Temp'),
    resolveResource: (resourcePath) => plugin('path', 'resolve_directory', { directory: BaseDirectory.Resource, path: resourcePath }),
    normalize: (p) => plugin('path', 'normalize', { path: p }),
    join: (...paths) => plugin('path', 'join', { paths }),
    resolve: (...paths) => plugin('path', 'resolve', { paths }),
    dirname: (p) => plugin('path', 'dirname', { path: p }),
    extname: (p) => plugin('path', 'extname', { path: p }),
    basename: (p, ext) => plugin('path', 'basename', { path: p, ext }),
    isAbsolute: (p) => plugin('path', 'is_absolute', { path: p }),
  });

  // ---- tray ------------------------------------------------------------------------------------

  class TrayIcon extends Resource {
    #id;
    constructor(rid, id) { super(rid); this.#id = id; }
    get id() { return this.#id; }
    static async new(options) {
      const args = Object.assign({}, options);
      if (args.menu) args.menu = [args.menu.rid, args.menu.kind];
      if (args.icon !== undefined) args.icon = imageArg(args.icon);
      const handler = new Channel((e) => options && options.action && options.action(e));
      const [rid, id] = await plugin('tray', 'new', { options: args, handler });
      return new TrayIcon(rid, id);
    }
    static async getById(id) {
      const rid = await plugin('tray', 'get_by_id', { id });
      return rid === null ? null : new TrayIcon(rid, id);
    }
    static async removeById(id) { return plugin('tray', 'remove_by_id', { id }); }
    async setIcon(icon) { return plugin('tray', 'set_icon', { rid: this.rid, icon: imageArg(icon) }); }
    async setMenu(menu) { return plugin('tray', 'set_menu', { rid: this.rid, menu: menu ? [menu.rid, menu.kind] : null }); }
    async setTooltip(tooltip) { return plugin('tray', 'set_tooltip', { rid: this.rid, tooltip }); }
    async setTitle(title) { return plugin('tray', 'set_title', { rid: this.rid, title }); }
    async setVisible(visible) { return plugin('tray', 'set_visible', { rid: this.rid, visible }); }
    async setTempDirPath(path) { return plugin('tray', 'set_temp_dir_path', { rid: this.rid, path }); }
    async setIconAsTemplate(asTemplate) { return plugin('tray', 'set_icon_as_template', { rid: this.rid, asTemplate }); }
    async setShowMenuOnLeftClick(onLeft) { return plugin('tray', 'set_show_menu_on_left_click', { rid: this.rid, onLeft }); }
  }
  const tray = Object.freeze({ TrayIcon });

  // ---- window ----------------------------------------------------------------------------------

  const labels = window.__TAMRIK_LABELS__ || {};
  const current = Object.freeze({
    windowLabel: labels.windowLabel || 'main',
    webviewLabel: labels.webviewLabel || labels.windowLabel || 'main',
  });

  function sizeFrom(value, Cls) { return value ? new Cls(value.width, value.height) : null; }
  function positionFrom(value, Cls) { return value ? new Cls(value.x, value.y) : null; }
  function monitorFrom(m) {
    return m ? Object.assign({}, m, { size: sizeFrom(m.size, PhysicalSize), position: positionFrom(m.position, PhysicalPosition) }) : null;
  }

  class Window {
    constructor(label) { this.label = label; }
    #call(command, extra) { return plugin('window', command, Object.assign({ label: this.label }, extra)); }
    async listen(name, handler) { return listen(name, handler, { target: { kind: 'Window', label: this.label } }); }
    async once(name, handler) { return once(name, handler, { target: { kind: 'Window', label: this.label } }); }
    async emit(name, payload) { return emit(name, payload); }
    async emitTo(target, name, payload) { return emitTo(target, name, payload); }
    static getCurrent() { return new Window(current.windowLabel); }
    static async getAll() { return (await plugin('window', 'get_all_windows')).map((label) => new Window(label)); }
    static async getByLabel(label) { return (await Window.getAll()).find((w) => w.label === label) || null; }
    async title() { return this.#call('title'); }
    async scaleFactor() { return this.#call('scale_factor'); }
    async innerPosition() { return positionFrom(await this.#call('inner_position'), PhysicalPosition); }
    async outerPosition() { return positionFrom(await this.#call('outer_position'), PhysicalPosition); }
    async innerSize() { return sizeFrom(await this.#call('inner_size'), PhysicalSize); }
    async outerSize() { return sizeFrom(await this.#call('outer_size'), PhysicalSize); }
    async isFullscreen() { return this.#call('is_fullscreen'); }
    async isMinimized() { return this.#call('is_minimized'); }
    async isMaximized() { return this.#call('is_maximized'); }
    async isFocused() { return this.#call('is_focused'); }
    async isDecorated() { return this.#call('is_decorated'); }
    async isResizable() { return this.#call('is_resizable'); }
    async isMaximizable() { return this.#call('is_maximizable'); }
    async isMinimizable() { return this.#call('is_minimizable'); }
    async isClosable() { return this.#call('is_closable'); }
    async isVisible() { return this.#call('is_visible'); }
    async isEnabled() { return this.#call('is_enabled'); }
    async isAlwaysOnTop() { return this.#call('is_always_on_top'); }
    async theme() { return this.#call('theme'); }
    async activityName() { return this.#call('activity_name'); }
    async sceneIdentifier() { return this.#call('scene_identifier'); }
    async toggleMaximize() { return this.#call('internal_toggle_maximize'); }
    async setTitle(title) { return this.#call('set_title', { value: title }); }
    async center() { return this.#call('center'); }
    async show() { return this.#call('show'); }
    async hide() { return this.#call('hide'); }
    async close() { return this.#call('close'); }
    async destroy() { return this.#call('destroy'); }
    async minimize() { return this.#call('minimize'); }
    async maximize() { return this.#call('maximize'); }
    async unmaximize() { return this.#call('unmaximize'); }
    async unminimize() { return this.#call('unminimize'); }
    async setFocus() { return this.#call('set_focus'); }
    async setSize(size) { return this.#call('set_size', { value: size }); }
    async setPosition(position) { return this.#call('set_position', { value: position }); }
    async setFullscreen(fullscreen) { return this.#call('set_fullscreen', { value: fullscreen }); }
    async setResizable(resizable) { return this.#call('set_resizable', { value: resizable }); }
    async setAlwaysOnTop(onTop) { return this.#call('set_always_on_top', { value: onTop }); }
    async setIcon(icon) { return this.#call('set_icon', { value: imageArg(icon) }); }
    async onResized(handler) { return this.listen(TamrikEvent.WINDOW_RESIZED, handler); }
    async onMoved(handler) { return this.listen(TamrikEvent.WINDOW_MOVED, handler); }
    async onFocusChanged(handler) {
      const a = await this.listen(TamrikEvent.WINDOW_FOCUS, (e) => handler(Object.assign({}, e, { payload: true })));
      const b = await this.listen(TamrikEvent.WINDOW_BLUR, (e) => handler(Object.assign({}, e, { payload: false })));
      return async () => { await a(); await b(); };
    }
    async onDragDropEvent(handler) { return webview.getCurrentWebview().onDragDropEvent(handler); }
  }

  const windowApi = Object.freeze({
    Window,
    getCurrentWindow: () => Window.getCurrent(),
    getAllWindows: () => Window.getAll(),
    currentMonitor: async () => monitorFrom(await plugin('window', 'current_monitor', { label: current.windowLabel })),
    primaryMonitor: async () => monitorFrom(await plugin('window', 'primary_monitor', { label: current.windowLabel })),
    monitorFromPoint: async (x, y) => monitorFrom(await plugin('window', 'monitor_from_point', { label: current.windowLabel, x, y })),
    availableMonitors: async () => (await plugin('window', 'available_monitors', { label: current.windowLabel })).map(monitorFrom),
    cursorPosition: async () => positionFrom(await plugin('window', 'cursor_position', { label: current.windowLabel }), PhysicalPosition),
  });

  // ---- webview ---------------------------------------------------------------------------------

  class Webview {
    constructor(window, label) { this.window = window; this.label = label; }
    #call(command, extra) { return plugin('webview', command, Object.assign({ label: this.label }, extra)); }
    static getCurrent() { return new Webview(Window.getCurrent(), current.webviewLabel); }
    static async getAll() {
      return (await plugin('webview', 'get_all_webviews')).map((w) => new Webview(new Window(w.windowLabel), w.label));
    }
    async position() { return positionFrom(await this.#call('webview_position'), PhysicalPosition); }
    async size() { return sizeFrom(await this.#call('webview_size'), PhysicalSize); }
    async toggleDevtools() { return this.#call('internal_toggle_devtools'); }
    async close() { return this.#call('webview_close'); }
    async show() { return this.#call('webview_show'); }
    async hide() { return this.#call('webview_hide'); }
    async setZoom(scale) { return this.#call('set_webview_zoom', { value: scale }); }
    async listen(name, handler) { return listen(name, handler, { target: { kind: 'Webview', label: this.label } }); }
    async once(name, handler) { return once(name, handler, { target: { kind: 'Webview', label: this.label } }); }
    async emit(name, payload) { return emit(name, payload); }
    async emitTo(target, name, payload) { return emitTo(target, name, payload); }
    async onDragDropEvent(handler) {
      const kinds = [['enter', TamrikEvent.DRAG_ENTER], ['over', TamrikEvent.DRAG_OVER], ['drop', TamrikEvent.DRAG_DROP],
        ['leave', TamrikEvent.DRAG_LEAVE]];
      const unlisteners = await Promise.all(kinds.map(([type, name]) =>
        this.listen(name, (e) => handler(Object.assign({}, e, { payload: Object.assign({ type }, e.payload) })))));
      return async () => { for (const u of unlisteners) await u(); };
    }
  }

  const webview = Object.freeze({
    Webview,
    getCurrentWebview: () => Webview.getCurrent(),
    getAllWebviews: () => Webview.getAll(),
  });

  // A window and its webview under one label, as the shell makes them.
  class WebviewWindow extends Window {
    get window() { return this; }
    static getCurrent() { return new WebviewWindow(current.windowLabel); }
    static async getAll() { return (await Window.getAll()).map((w) => new WebviewWindow(w.label)); }
    async position() { return this.innerPosition(); }
    async size() { return this.innerSize(); }
    async toggleDevtools() { return new Webview(this, this.label).toggleDevtools(); }
    async onDragDropEvent(handler) { return new Webview(this, this.label).onDragDropEvent(handler); }
  }

  const webviewWindow = Object.freeze({
    WebviewWindow,
    getCurrentWebviewWindow: () => WebviewWindow.getCurrent(),
    getAllWebviewWindows: () => WebviewWindow.getAll(),
  });

  // ---- app -------------------------------------------------------------------------------------

  const app = Object.freeze({
    getName: () => plugin('app', 'name'),
    getVersion: () => plugin('app', 'version'),
    getIdentifier: () => plugin('app', 'identifier'),
    getShellVersion: () => plugin('app', 'shell_version'),
    getBundleType: () => plugin('app', 'bundle_type'),
    supportsMultipleWindows: () => plugin('app', 'supports_multiple_windows'),
    defaultWindowIcon: async () => {
      const rid = await plugin('app', 'default_window_icon');
      return rid === null ? null : new Image(rid);
    },
    show: () => plugin('app', 'app_show'),
    hide: () => plugin('app', 'app_hide'),
    setTheme: (theme) => plugin('app', 'set_app_theme', { theme }),
    setDockVisibility: (visible) => plugin('app', 'set_dock_visibility', { visible }),
    onBackButtonPress: async (handler) => {
      const channel = new Channel(handler);
      await plugin('app', 'register_listener', { event: 'back-button', handler: channel });
      return () => plugin('app', 'remove_listener', { event: 'back-button', channelId: channel.id });
    },
  });

  Object.defineProperty(window, '__TAMRIK__', {
    value: {
      app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow, window: windowApi,
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
