// Written by tools/reference from the command table, docs/commands.notes and docs/page-api.d.ts.in:
// edit those.

// The page API: window.__TAMRIK__, which the shell puts into the top-level document of the app's page
// before any of the page's scripts run. The namespace Tamrik holds types only: at run time every value
// is reached through window.__TAMRIK__ (new window.__TAMRIK__.core.Channel(...), not new Tamrik.Channel).

declare namespace Tamrik {
  /** A callback the native side sends messages to: pass it as a command's channel argument. */
  export interface Channel<T = unknown> {
    onmessage: (message: T) => void;
    readonly id: number;
    toJSON(): string;
  }
  export interface ChannelConstructor {
    new <T = unknown>(onmessage?: (message: T) => void): Channel<T>;
  }

  /** What every table command answers when it gets as far as its work. */
  export type Envelope<T> =
    | { success: true; data: T; error: null; timestamp: string }
    | { success: false; data: null; error: string; timestamp: string };

  /** The messages a command sends on its channel: `new core.Channel((message: MessageOf<'shell_spawn'>) => …)`. */
  export type MessageOf<C extends keyof Commands> = Commands[C] extends { message: infer M } ? M : never;

  /** The commands that take no argument, or only optional ones. */
  export type CommandWithoutArguments = {
    [C in keyof Commands]: {} extends Commands[C]['args'] ? C : never;
  }[keyof Commands];

  export interface Core {
    /** Calls a command of the shell's table. A missing or ill-typed argument rejects the promise with a
     *  text; a failure of the work resolves with an envelope whose success is false. */
    invoke<C extends keyof Commands>(cmd: C, args: Commands[C]['args']): Promise<Envelope<Commands[C]['data']>>;
    invoke<C extends CommandWithoutArguments>(cmd: C): Promise<Envelope<Commands[C]['data']>>;
    /** Calls a module command ("plugin:path|resolve_directory"); the answer is the command's value itself,
     *  and a refusal rejects. */
    invoke<T = unknown>(cmd: `plugin:${string}`, args?: unknown): Promise<T>;
    Channel: ChannelConstructor;
    transformCallback(callback: (message: unknown) => void, once?: boolean): number;
    convertFileSrc(filePath: string, protocol?: string): string;
    isTamrik(): true;
  }

  export type UnlistenFn = () => Promise<void>;
  export interface TamrikEventMessage<T = unknown> {
    event: string;
    id: number;
    payload: T;
  }
  export type EventTarget =
    | { kind: 'Any' }
    | { kind: 'AnyLabel'; label: string }
    | { kind: 'Window' | 'Webview' | 'WebviewWindow'; label: string };

  export interface EventApi {
    TamrikEvent: Readonly<Record<
      'WINDOW_RESIZED' | 'WINDOW_MOVED' | 'WINDOW_CLOSE_REQUESTED' | 'WINDOW_DESTROYED' | 'WINDOW_FOCUS' | 'WINDOW_BLUR' |
      'WINDOW_THEME_CHANGED' | 'DRAG_ENTER' | 'DRAG_OVER' | 'DRAG_DROP' | 'DRAG_LEAVE' | 'MENU_EVENT', string>>;
    listen<T = unknown>(event: string, handler: (message: TamrikEventMessage<T>) => void,
                        options?: { target?: string | EventTarget }): Promise<UnlistenFn>;
    once<T = unknown>(event: string, handler: (message: TamrikEventMessage<T>) => void,
                      options?: { target?: string | EventTarget }): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<void>;
    emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void>;
  }

  export interface Resource {
    readonly rid: number;
    close(): Promise<void>;
  }

  /** Sizes and positions are objects of the dpi module's classes: read `width` and `height` (or `x` and
   *  `y`). JSON.stringify writes them in the native form, `{"Physical":{"width":900,"height":700}}`. */
  export interface LogicalSize {
    type: 'Logical'; width: number; height: number;
    toPhysical(scaleFactor: number): PhysicalSize;
    toJSON(): { Logical: { width: number; height: number } };
  }
  export interface PhysicalSize {
    type: 'Physical'; width: number; height: number;
    toLogical(scaleFactor: number): LogicalSize;
    toJSON(): { Physical: { width: number; height: number } };
  }
  export interface LogicalPosition {
    type: 'Logical'; x: number; y: number;
    toPhysical(scaleFactor: number): PhysicalPosition;
    toJSON(): { Logical: { x: number; y: number } };
  }
  export interface PhysicalPosition {
    type: 'Physical'; x: number; y: number;
    toLogical(scaleFactor: number): LogicalPosition;
    toJSON(): { Physical: { x: number; y: number } };
  }
  export interface DpiApi {
    LogicalSize: { new (width: number, height: number): LogicalSize };
    PhysicalSize: { new (width: number, height: number): PhysicalSize };
    LogicalPosition: { new (x: number, y: number): LogicalPosition };
    PhysicalPosition: { new (x: number, y: number): PhysicalPosition };
  }

  export interface TamrikWindow {
    readonly label: string;
    title(): Promise<string>;
    scaleFactor(): Promise<number>;
    innerSize(): Promise<PhysicalSize | null>;
    outerSize(): Promise<PhysicalSize | null>;
    innerPosition(): Promise<PhysicalPosition | null>;
    outerPosition(): Promise<PhysicalPosition | null>;
    isFullscreen(): Promise<boolean>;
    isMaximized(): Promise<boolean>;
    isMinimized(): Promise<boolean>;
    isFocused(): Promise<boolean>;
    isVisible(): Promise<boolean>;
    theme(): Promise<'light' | 'dark' | null>;
    /** Maximises the window, or restores it when it is maximised. */
    toggleMaximize(): Promise<void>;
    listen<T = unknown>(event: string, handler: (message: TamrikEventMessage<T>) => void): Promise<UnlistenFn>;
    onResized(handler: (message: TamrikEventMessage<PhysicalSize>) => void): Promise<UnlistenFn>;
    onMoved(handler: (message: TamrikEventMessage<PhysicalPosition>) => void): Promise<UnlistenFn>;
    onFocusChanged(handler: (message: TamrikEventMessage<boolean>) => void): Promise<UnlistenFn>;
    /** The setters below are module commands that the shell's access table does not grant the page. */
    setTitle(title: string): Promise<void>;
    minimize(): Promise<void>;
    maximize(): Promise<void>;
    close(): Promise<void>;
  }

  export interface WindowConstructor {
    new (label: string): TamrikWindow;
    getCurrent(): TamrikWindow;
    getAll(): Promise<TamrikWindow[]>;
    getByLabel(label: string): Promise<TamrikWindow | null>;
  }

  export interface WindowApi {
    Window: WindowConstructor;
    getCurrentWindow(): TamrikWindow;
    getAllWindows(): Promise<TamrikWindow[]>;
    currentMonitor(): Promise<unknown>;
    primaryMonitor(): Promise<unknown>;
    availableMonitors(): Promise<unknown[]>;
    cursorPosition(): Promise<PhysicalPosition | null>;
  }

  export interface AppApi {
    getName(): Promise<string>;
    getVersion(): Promise<string>;
    getIdentifier(): Promise<string>;
    getShellVersion(): Promise<string>;
    getBundleType(): Promise<string | null>;
    supportsMultipleWindows(): Promise<boolean>;
  }

  export interface PathApi {
    BaseDirectory: Readonly<Record<string, number>>;
    sep(): string;
    delimiter(): string;
    appConfigDir(): Promise<string>;
    appDataDir(): Promise<string>;
    appLocalDataDir(): Promise<string>;
    appCacheDir(): Promise<string>;
    appLogDir(): Promise<string>;
    homeDir(): Promise<string>;
    tempDir(): Promise<string>;
    documentDir(): Promise<string>;
    downloadDir(): Promise<string>;
    desktopDir(): Promise<string>;
    resourceDir(): Promise<string>;
    resolveResource(resourcePath: string): Promise<string>;
    normalize(path: string): Promise<string>;
    join(...paths: string[]): Promise<string>;
    resolve(...paths: string[]): Promise<string>;
    dirname(path: string): Promise<string>;
    extname(path: string): Promise<string>;
    basename(path: string, ext?: string): Promise<string>;
    isAbsolute(path: string): Promise<boolean>;
  }

  export interface MocksApi {
    /** For tests of pages outside the shell: invoke() answers from the handler. */
    mockIPC(handler: (cmd: string, args: unknown) => unknown): void;
    clearMocks(): void;
  }

  export interface OpenerApi {
    openUrl(url: string | URL, openWith?: string): Promise<void>;
      /** Not granted by the access table: open_url is (http, https, mailto and tel URLs). */
    openPath(path: string, openWith?: string): Promise<void>;
    revealItemInDir(path: string): Promise<void>;
  }

  /** An image the native side holds (window and tray icons, menu icons), released by close(). */
  export interface TamrikImage extends Resource {
    /** The pixels, four bytes (red, green, blue, alpha) a pixel, row by row. */
    rgba(): Promise<Uint8Array>;
    size(): Promise<{ width: number; height: number }>;
  }
  /** Where an icon comes from: an image already made, a file's path, or the bytes of a PNG, JPEG, … file. */
  export type ImageSource = TamrikImage | string | ArrayBuffer | ArrayBufferView | number[];
  export interface ImageApi {
    Image: {
      "new"(rgba: ArrayBuffer | ArrayBufferView | number[], width: number, height: number): Promise<TamrikImage>;
      fromBytes(bytes: ArrayBuffer | ArrayBufferView | number[]): Promise<TamrikImage>;
      fromPath(path: string): Promise<TamrikImage>;
    };
    /** An image argument as the native side takes it: a resource id, a path or bytes. */
    transformImage(image: ImageSource | null | undefined): number | string | number[] | null;
  }

  /** The items the native side makes, by the kind it gives them. */
  export type MenuItemKind = 'MenuItem' | 'Check' | 'Icon' | 'Predefined' | 'Submenu' | 'Menu';
  export type PredefinedMenuItemName =
    | 'Separator' | 'Copy' | 'Cut' | 'Paste' | 'SelectAll' | 'Undo' | 'Redo' | 'Minimize' | 'Maximize'
    | 'Fullscreen' | 'Hide' | 'CloseWindow' | 'Quit' | 'About' | 'Services' | 'HideOthers' | 'ShowAll'
    | 'BringAllToFront';
  export interface MenuItemOptions {
    /** The id the item's action and onMenuEvent receive; made up when left out. */
    id?: string;
    text?: string;
    enabled?: boolean;
    /** "CmdOrCtrl+S", "Ctrl+Shift+P", …; an accelerator GTK cannot read rejects the call. */
    accelerator?: string;
    /** Called with the item's id each time the person activates it. */
    action?: (id: string) => void;
  }
  export interface CheckMenuItemOptions extends MenuItemOptions { checked?: boolean }
  export interface IconMenuItemOptions extends MenuItemOptions { icon?: ImageSource | null }
  export interface PredefinedMenuItemOptions {
    /** "Copy", …, or { About: details } for the one item that takes details. */
    item: PredefinedMenuItemName | { About: Record<string, unknown> | null };
    text?: string;
  }
  /** A new item's options inside a list of items: its kind follows from its keys (items: a submenu, item:
   *  a predefined item, checked: a check item, icon: an icon item, else a plain item). The list travels as
   *  JSON, so such an item has no action (make it with new() to give it one) and its icon is a path or an
   *  array of bytes. */
  export type InlineMenuItemOptions =
    | (Omit<MenuItemOptions, 'action'> & { action?: never })
    | (Omit<CheckMenuItemOptions, 'action'> & { action?: never })
    | (Omit<IconMenuItemOptions, 'action' | 'icon'> & { action?: never; icon?: string | number[] | null })
    | PredefinedMenuItemOptions
    | (Omit<SubmenuOptions, 'action'> & { action?: never });
  export type MenuItemLike = MenuItemBase | InlineMenuItemOptions;
  export interface SubmenuOptions extends MenuItemOptions { items?: MenuItemLike[] }
  export interface MenuOptions { id?: string; items?: MenuItemLike[] }

  export interface MenuItemBase extends Resource {
    readonly id: string;
    readonly kind: MenuItemKind;
    text(): Promise<string>;
    setText(text: string): Promise<void>;
  }
  export interface MenuItem extends MenuItemBase {
    isEnabled(): Promise<boolean>;
    setEnabled(enabled: boolean): Promise<void>;
    /** null or "" removes the accelerator. */
    setAccelerator(accelerator: string | null): Promise<void>;
  }
  export interface CheckMenuItem extends MenuItem {
    isChecked(): Promise<boolean>;
    setChecked(checked: boolean): Promise<void>;
  }
  export interface IconMenuItem extends MenuItem {
    setIcon(icon: ImageSource | null): Promise<void>;
  }
  export interface PredefinedMenuItem extends MenuItemBase {}
  export type AnyMenuItem = MenuItem | CheckMenuItem | IconMenuItem | PredefinedMenuItem | Submenu;
  export interface MenuBase extends MenuItemBase {
    append(items: MenuItemLike | MenuItemLike[]): Promise<void>;
    prepend(items: MenuItemLike | MenuItemLike[]): Promise<void>;
    insert(items: MenuItemLike | MenuItemLike[], position: number): Promise<void>;
    remove(item: MenuItemBase): Promise<void>;
    /** The item taken out, or null when the menu has no item there. */
    removeAt(position: number): Promise<AnyMenuItem | null>;
    items(): Promise<AnyMenuItem[]>;
    get(id: string): Promise<AnyMenuItem | null>;
    /** Opens the menu at a point of the window (the pointer's place when left out). */
    popup(at?: LogicalPosition | PhysicalPosition | { x: number; y: number } | null, window?: TamrikWindow): Promise<void>;
  }
  export interface Submenu extends MenuBase {
    isEnabled(): Promise<boolean>;
    setEnabled(enabled: boolean): Promise<void>;
    /** macOS only: does nothing here. */
    setAsWindowsMenuForNSApp(): Promise<void>;
    /** macOS only: does nothing here. */
    setAsHelpMenuForNSApp(): Promise<void>;
  }
  export interface Menu extends MenuBase {
    /** Makes it the menu bar of every window, in place of the shell's own menu. */
    setAsAppMenu(): Promise<void>;
    /** Makes it the menu bar of one window (the caller's when left out). */
    setAsWindowMenu(window?: TamrikWindow): Promise<void>;
  }
  export interface MenuApi {
    Menu: { "new"(options?: MenuOptions): Promise<Menu>; default(): Promise<Menu> };
    Submenu: { "new"(options: SubmenuOptions): Promise<Submenu> };
    MenuItem: { "new"(options: MenuItemOptions): Promise<MenuItem> };
    CheckMenuItem: { "new"(options: CheckMenuItemOptions): Promise<CheckMenuItem> };
    IconMenuItem: { "new"(options: IconMenuItemOptions): Promise<IconMenuItem> };
    PredefinedMenuItem: { "new"(options: PredefinedMenuItemOptions): Promise<PredefinedMenuItem> };
    /** Every activation of an item the page made, with the item's id, besides the item's own action. */
    onMenuEvent(handler: (id: string) => void): Promise<UnlistenFn>;
  }

  /** What a tray icon's action receives when the person clicks it. */
  export interface TrayIconEvent {
    type: 'Click';
    id: string;
    position: { x: number; y: number };
    rect: { position: { x: number; y: number }; size: { width: number; height: number } };
    button: 'Left' | 'Middle' | 'Right';
    buttonState: 'Up';
  }
  export interface TrayIconOptions {
    id?: string;
    icon?: ImageSource | null;
    menu?: Menu | Submenu | null;
    tooltip?: string;
    title?: string;
    /** Whether a left click opens the menu too (showMenuOnLeftClick is the same). */
    menuOnLeftClick?: boolean;
    showMenuOnLeftClick?: boolean;
    visible?: boolean;
    action?: (event: TrayIconEvent) => void;
  }
  /** An icon in the desktop's status area (StatusNotifierItem), removed by close(). */
  export interface TrayIcon extends Resource {
    readonly id: string;
    setIcon(icon: ImageSource | null): Promise<void>;
    setMenu(menu: Menu | Submenu | null): Promise<void>;
    setTooltip(tooltip: string | null): Promise<void>;
    setTitle(title: string | null): Promise<void>;
    setVisible(visible: boolean): Promise<void>;
    setTempDirPath(path: string | null): Promise<void>;
    setIconAsTemplate(asTemplate: boolean): Promise<void>;
    setShowMenuOnLeftClick(onLeft: boolean): Promise<void>;
  }
  export interface TrayApi {
    TrayIcon: {
      "new"(options?: TrayIconOptions): Promise<TrayIcon>;
      getById(id: string): Promise<TrayIcon | null>;
      removeById(id: string): Promise<void>;
    };
  }

  export interface PageApi {
    core: Core;
    event: EventApi;
    window: WindowApi;
    app: AppApi;
    path: PathApi;
    mocks: MocksApi;
    opener: OpenerApi;
    dpi: DpiApi;
    image: ImageApi;
    menu: MenuApi;
    tray: TrayApi;
    /** Granted by the access table in part, not typed here (see docs/guide.md). */
    webview: unknown;
    webviewWindow: unknown;
    /** On the page, but the access table grants none of their module commands: use the table's commands
     *  (show_message_dialog, notification_send, clipboard_write_text, global_shortcut_register). */
    dialog: unknown;
    notification: unknown;
    clipboardManager: unknown;
    globalShortcut: unknown;
  }
}

interface Window {
  readonly __TAMRIK__: Tamrik.PageApi;
}
interface WindowEventMap {
  'tamrik-global-shortcut': CustomEvent<{ shortcut: string; state: 'pressed' | 'released' }>;
}

declare namespace Tamrik {
  // ---- records ----

  export interface CompressRequest {
    input_paths: string[];
    output_path: string;
    compression_type?: 'zip' | 'gzip' | null;
    root_dir?: string | null;
  }
  export type CompressRequestArray = [input_paths: string[], output_path: string, compression_type?: 'zip' | 'gzip' | null, root_dir?: string | null];

  export interface DecompressRequest {
    archive_path: string;
    output_directory: string;
    compression_type?: 'zip' | 'gzip' | null;
  }
  export type DecompressRequestArray = [archive_path: string, output_directory: string, compression_type?: 'zip' | 'gzip' | null];

  export interface SqliteStatementRequest {
    database_path: string;
    query: string;
    params?: unknown[] | null;
  }
  export type SqliteStatementRequestArray = [database_path: string, query: string, params?: unknown[] | null];

  export interface SqliteQueryRequest {
    database_path: string;
    query: string;
    params?: unknown[] | null;
  }
  export type SqliteQueryRequestArray = [database_path: string, query: string, params?: unknown[] | null];

  export interface SqliteSelectRequest {
    database_path: string;
    table_name: string;
    columns?: string[] | null;
    where_conditions?: string | null;
    order_by?: string | null;
    limit?: number | null;
    offset?: number | null;
  }
  export type SqliteSelectRequestArray = [database_path: string, table_name: string, columns?: string[] | null, where_conditions?: string | null, order_by?: string | null, limit?: number | null, offset?: number | null];

  export interface SqliteTableExistsRequest {
    database_path: string;
    table_name: string;
  }
  export type SqliteTableExistsRequestArray = [database_path: string, table_name: string];

  export interface SqliteTableInfoRequest {
    database_path: string;
    table_name: string;
  }
  export type SqliteTableInfoRequestArray = [database_path: string, table_name: string];

  export interface SqliteUpdateRequest {
    database_path: string;
    table_name: string;
    data: Record<string, unknown>;
    where_conditions?: string | null;
    confirm_update_all?: boolean | null;
  }
  export type SqliteUpdateRequestArray = [database_path: string, table_name: string, data: Record<string, unknown>, where_conditions?: string | null, confirm_update_all?: boolean | null];

  export interface SqliteDeleteRequest {
    database_path: string;
    table_name: string;
    where_conditions?: string | null;
    confirm_delete_all?: boolean | null;
  }
  export type SqliteDeleteRequestArray = [database_path: string, table_name: string, where_conditions?: string | null, confirm_delete_all?: boolean | null];

  export interface SqliteTruncateTableRequest {
    database_path: string;
    table_name: string;
  }
  export type SqliteTruncateTableRequestArray = [database_path: string, table_name: string];

  export interface SqliteDropTableRequest {
    database_path: string;
    table_name: string;
    if_exists?: boolean | null;
  }
  export type SqliteDropTableRequestArray = [database_path: string, table_name: string, if_exists?: boolean | null];

  export interface SqliteRenameTableRequest {
    database_path: string;
    old_name: string;
    new_name: string;
  }
  export type SqliteRenameTableRequestArray = [database_path: string, old_name: string, new_name: string];

  export interface SqliteAddColumnRequest {
    database_path: string;
    table_name: string;
    column_name: string;
    column_definition: string;
  }
  export type SqliteAddColumnRequestArray = [database_path: string, table_name: string, column_name: string, column_definition: string];

  export interface SqliteDropColumnRequest {
    database_path: string;
    table_name: string;
    column_name: string;
  }
  export type SqliteDropColumnRequestArray = [database_path: string, table_name: string, column_name: string];

  export interface SqliteCreateIndexRequest {
    database_path: string;
    index_name: string;
    table_name: string;
    columns: string[];
    unique?: boolean | null;
    if_not_exists?: boolean | null;
  }
  export type SqliteCreateIndexRequestArray = [database_path: string, index_name: string, table_name: string, columns: string[], unique?: boolean | null, if_not_exists?: boolean | null];

  export interface SqliteDropIndexRequest {
    database_path: string;
    index_name: string;
    if_exists?: boolean | null;
  }
  export type SqliteDropIndexRequestArray = [database_path: string, index_name: string, if_exists?: boolean | null];

  export interface SqliteCreateTableRequest {
    database_path: string;
    table_name: string;
    columns: Record<string, string>;
    if_not_exists?: boolean | null;
  }
  export type SqliteCreateTableRequestArray = [database_path: string, table_name: string, columns: Record<string, string>, if_not_exists?: boolean | null];

  export interface SqliteInsertRequest {
    database_path: string;
    table_name: string;
    data: Record<string, unknown>;
  }
  export type SqliteInsertRequestArray = [database_path: string, table_name: string, data: Record<string, unknown>];

  export interface JsonQueryRequest {
    file_path: string;
    path: string;
    filter?: string | null;
  }
  export type JsonQueryRequestArray = [file_path: string, path: string, filter?: string | null];

  export interface CommandRequest {
    command: string;
    args?: string[] | null;
    timeout?: number | null;
    cwd?: string | null;
    env?: Record<string, string> | null;
  }
  export type CommandRequestArray = [command: string, args?: string[] | null, timeout?: number | null, cwd?: string | null, env?: Record<string, string> | null];

  export interface BatchCommandRequest {
    commands: (CommandRequest | CommandRequestArray)[];
    max_concurrent?: number | null;
  }
  export type BatchCommandRequestArray = [commands: (CommandRequest | CommandRequestArray)[], max_concurrent?: number | null];

  export interface SpawnOptions {
    cwd?: string | null;
    env?: Record<string, string> | null;
    encoding?: string | null;
  }
  export type SpawnOptionsArray = [cwd?: string | null, env?: Record<string, string> | null, encoding?: string | null];

  export interface EnvVarsRequest {
    prefix?: string | null;
  }
  export type EnvVarsRequestArray = [prefix?: string | null];

  export interface ProcessListRequest {
    limit?: number | null;
  }
  export type ProcessListRequestArray = [limit?: number | null];

  export interface KeyringSetRequest {
    api_key: string;
  }
  export type KeyringSetRequestArray = [api_key: string];

  export interface ModelSetRequest {
    model: string;
  }
  export type ModelSetRequestArray = [model: string];

  export interface SecureStorageSetRequest {
    key: string;
    value: string;
  }
  export type SecureStorageSetRequestArray = [key: string, value: string];

  export interface SecureStorageGetRequest {
    key: string;
  }
  export type SecureStorageGetRequestArray = [key: string];

  export interface SmtpConfigSetRequest {
    host: string;
    port: number;
    user: string;
    password: string;
    from_email: string;
    use_tls: boolean;
  }
  export type SmtpConfigSetRequestArray = [host: string, port: number, user: string, password: string, from_email: string, use_tls: boolean];

  export interface HttpRequest {
    url: string;
    method?: 'GET' | 'POST' | 'PUT' | 'DELETE' | 'PATCH' | 'HEAD' | null;
    headers?: Record<string, string> | null;
    body?: string | null;
    timeout_seconds?: number | null;
  }
  export type HttpRequestArray = [url: string, method?: 'GET' | 'POST' | 'PUT' | 'DELETE' | 'PATCH' | 'HEAD' | null, headers?: Record<string, string> | null, body?: string | null, timeout_seconds?: number | null];

  export interface GeminiRequest {
    prompt?: string | null;
    contents?: unknown[] | null;
    max_tokens?: number | null;
    temperature?: number | null;
    system_instruction?: string | null;
    tools?: (GeminiTool | GeminiToolArray)[] | null;
    tool_config?: GeminiToolConfig | GeminiToolConfigArray | null;
  }
  export type GeminiRequestArray = [prompt?: string | null, contents?: unknown[] | null, max_tokens?: number | null, temperature?: number | null, system_instruction?: string | null, tools?: (GeminiTool | GeminiToolArray)[] | null, tool_config?: GeminiToolConfig | GeminiToolConfigArray | null];

  export interface GeminiTool {
    functionDeclarations: (GeminiFunctionDeclaration | GeminiFunctionDeclarationArray)[];
  }
  export type GeminiToolArray = [functionDeclarations: (GeminiFunctionDeclaration | GeminiFunctionDeclarationArray)[]];

  export interface GeminiFunctionDeclaration {
    name: string;
    description: string;
    parameters: unknown;
  }
  export type GeminiFunctionDeclarationArray = [name: string, description: string, parameters: unknown];

  export interface GeminiToolConfig {
    functionCallingConfig: GeminiFunctionCallingConfig | GeminiFunctionCallingConfigArray;
  }
  export type GeminiToolConfigArray = [functionCallingConfig: GeminiFunctionCallingConfig | GeminiFunctionCallingConfigArray];

  export interface GeminiFunctionCallingConfig {
    mode: string;
    allowed_function_names?: string[] | null;
  }
  export type GeminiFunctionCallingConfigArray = [mode: string, allowed_function_names?: string[] | null];

  export interface GeminiImageRequest {
    image_path: string;
    prompt: string;
    max_tokens?: number | null;
    temperature?: number | null;
    system_instruction?: string | null;
  }
  export type GeminiImageRequestArray = [image_path: string, prompt: string, max_tokens?: number | null, temperature?: number | null, system_instruction?: string | null];

  export interface GeminiTranscribeRequest {
    audio_base64: string;
    mime_type: string;
    language?: string | null;
  }
  export type GeminiTranscribeRequestArray = [audio_base64: string, mime_type: string, language?: string | null];

  export interface GeminiGenerateImageRequest {
    prompt: string;
    number_of_images?: number | null;
    aspect_ratio?: string | null;
    model?: string | null;
    output_path?: string | null;
  }
  export type GeminiGenerateImageRequestArray = [prompt: string, number_of_images?: number | null, aspect_ratio?: string | null, model?: string | null, output_path?: string | null];

  export interface GeminiValidateKeyRequest {
    api_key?: string | null;
  }
  export type GeminiValidateKeyRequestArray = [api_key?: string | null];

  export interface StockImageRequest {
    query: string;
    per_page?: number | null;
    page?: number | null;
  }
  export type StockImageRequestArray = [query: string, per_page?: number | null, page?: number | null];

  export interface EmailSendRequest {
    to: string[];
    cc?: string[] | null;
    bcc?: string[] | null;
    subject: string;
    body: string;
    is_html?: boolean;
    attachments?: string[] | null;
  }
  export type EmailSendRequestArray = [to: string[], cc: string[] | null, bcc: string[] | null, subject: string, body: string, is_html?: boolean, attachments?: string[] | null];

  export interface HtmlToWordRequest {
    html: string;
    file_path: string;
    options?: WordOptions | WordOptionsArray | null;
  }
  export type HtmlToWordRequestArray = [html: string, file_path: string, options?: WordOptions | WordOptionsArray | null];

  export interface WordOptions {
    page_size?: 'A3' | 'A4' | 'A5' | 'B5' | 'Letter' | 'Legal' | 'Tabloid' | 'Executive' | null;
    orientation?: 'portrait' | 'landscape' | null;
    margins?: WordMargins | WordMarginsArray | null;
  }
  export type WordOptionsArray = [page_size?: 'A3' | 'A4' | 'A5' | 'B5' | 'Letter' | 'Legal' | 'Tabloid' | 'Executive' | null, orientation?: 'portrait' | 'landscape' | null, margins?: WordMargins | WordMarginsArray | null];

  export interface WordMargins {
    top?: string | null;
    right?: string | null;
    bottom?: string | null;
    left?: string | null;
  }
  export type WordMarginsArray = [top?: string | null, right?: string | null, bottom?: string | null, left?: string | null];

  export interface ExportRequest {
    data: unknown[];
    file_path: string;
    export_type: 'csv' | 'excel';
    headers?: string[] | null;
  }
  export type ExportRequestArray = [data: unknown[], file_path: string, export_type: 'csv' | 'excel', headers?: string[] | null];

  export interface ImportRequest {
    file_path: string;
    sheet?: string | null;
    delimiter?: string | null;
    encoding?: string | null;
  }
  export type ImportRequestArray = [file_path: string, sheet?: string | null, delimiter?: string | null, encoding?: string | null];

  export interface ImageInfoRequest {
    input_path: string;
  }
  export type ImageInfoRequestArray = [input_path: string];

  export interface ConvertRequest {
    input_path: string;
    output_path: string;
    format?: 'png' | 'jpg' | 'jpeg' | 'webp' | 'gif' | 'bmp' | 'tiff' | 'tif' | 'ico' | 'avif' | null;
  }
  export type ConvertRequestArray = [input_path: string, output_path: string, format?: 'png' | 'jpg' | 'jpeg' | 'webp' | 'gif' | 'bmp' | 'tiff' | 'tif' | 'ico' | 'avif' | null];

  export interface ResizeRequest {
    input_path: string;
    output_path: string;
    width: number;
    height: number;
    fit?: 'fill' | 'cover' | 'inside' | null;
  }
  export type ResizeRequestArray = [input_path: string, output_path: string, width: number, height: number, fit?: 'fill' | 'cover' | 'inside' | null];

  export interface PrintHtmlRequest {
    html: string;
    options?: PrintOptions | PrintOptionsArray | null;
  }
  export type PrintHtmlRequestArray = [html: string, options?: PrintOptions | PrintOptionsArray | null];

  export interface PrintOptions {
    silent?: boolean | null;
    printer?: string | null;
    copies?: number | null;
    page_size?: 'A3' | 'A4' | 'A5' | 'B5' | 'Letter' | 'Legal' | 'Tabloid' | 'Executive' | null;
    orientation?: 'portrait' | 'landscape' | null;
    margins?: PageMargins | PageMarginsArray | null;
  }
  export type PrintOptionsArray = [silent?: boolean | null, printer?: string | null, copies?: number | null, page_size?: 'A3' | 'A4' | 'A5' | 'B5' | 'Letter' | 'Legal' | 'Tabloid' | 'Executive' | null, orientation?: 'portrait' | 'landscape' | null, margins?: PageMargins | PageMarginsArray | null];

  export interface PageMargins {
    top?: string | null;
    right?: string | null;
    bottom?: string | null;
    left?: string | null;
  }
  export type PageMarginsArray = [top?: string | null, right?: string | null, bottom?: string | null, left?: string | null];

  export interface HtmlToPdfRequest {
    html: string;
    file_path: string;
    options?: PdfOptions | PdfOptionsArray | null;
  }
  export type HtmlToPdfRequestArray = [html: string, file_path: string, options?: PdfOptions | PdfOptionsArray | null];

  export interface PdfOptions {
    page_size?: 'A3' | 'A4' | 'A5' | 'B5' | 'Letter' | 'Legal' | 'Tabloid' | 'Executive' | null;
    orientation?: 'portrait' | 'landscape' | null;
    margins?: PageMargins | PageMarginsArray | null;
  }
  export type PdfOptionsArray = [page_size?: 'A3' | 'A4' | 'A5' | 'B5' | 'Letter' | 'Legal' | 'Tabloid' | 'Executive' | null, orientation?: 'portrait' | 'landscape' | null, margins?: PageMargins | PageMarginsArray | null];

  export interface SaveDialogFilter {
    name: string;
    extensions: string[];
  }
  export type SaveDialogFilterArray = [name: string, extensions: string[]];

  export interface FileInfo {
    name: string;
    path: string;
    size: number;
    is_dir: boolean;
    modified: string;
  }

  export interface FolderStats {
    name: string;
    path: string;
    size: number;
    file_count: number;
    dir_count: number;
    last_modified: string;
    avg_file_size: number;
    largest_file_size: number;
    depth: number;
    is_dir: boolean;
  }

  export interface LogEntry {
    id: string;
    level: string;
    message: string;
    timestamp: string;
    module: string;
  }

  export interface CompressResult {
    path: string;
    files: number;
    skipped: SkippedPath[];
  }

  export interface SkippedPath {
    path: string;
    error: string;
  }

  export interface StatementRunResult {
    changes: number;
    last_insert_rowid: number;
  }

  export interface InsertResult {
    id: number;
    affected_rows: number;
  }

  export interface AffectedRowsResult {
    affected_rows: number;
  }

  export interface CommandOutput {
    stdout: string;
    stderr: string;
    status: number;
  }

  export interface BatchCommandResult {
    results: CommandOutput[];
    total: number;
    succeeded: number;
    failed: number;
  }

  export interface SystemInfo {
    os_name: string;
    os_version: string;
    kernel_version: string;
    hostname: string;
    uptime: number;
    boot_time: number;
    cpu_count: number;
    cpu_brand: string;
    cpu_frequency: number;
    total_memory: number;
    used_memory: number;
    available_memory: number;
    total_swap: number;
    used_swap: number;
    architecture: string;
  }

  export interface DiskEntry {
    name: string;
    mount_point: string;
    file_system: string;
    total_space: number;
    available_space: number;
    is_removable: boolean;
  }

  export interface ProcessEntry {
    pid: number;
    name: string;
    cpu_usage: unknown;
    memory_usage: number;
    virtual_memory: number;
    status: string;
    parent_pid?: number | null;
  }

  export interface PingReply {
    status: string;
    address?: string | null;
    roundtrip_time?: number | null;
    ttl?: number | null;
  }

  export interface NetworkInfo {
    hostname: string;
    interfaces: InterfaceInfo[];
  }

  export interface InterfaceInfo {
    name: string;
    mac: string;
    internal: boolean;
    addresses: InterfaceAddress[];
    gateways: string[];
  }

  export interface InterfaceAddress {
    address: string;
    netmask: string;
    family: string;
    cidr: string;
    scopeid?: number;
  }

  export interface SmtpConfigResponse {
    host: string;
    port: number;
    user: string;
    from_email: string;
    use_tls: boolean;
  }

  export interface HttpResponseData {
    status: number;
    headers: Record<string, string>;
    body: string;
    is_binary: boolean;
  }

  export interface GeminiResult {
    text: string;
    usage?: GeminiUsage | null;
    function_calls?: GeminiFunctionCall[] | null;
  }

  export interface GeminiUsage {
    prompt_tokens: number;
    completion_tokens: number;
    total_tokens: number;
  }

  export interface GeminiFunctionCall {
    name: string;
    args: unknown;
  }

  export interface StockSearchResult {
    images: StockImage[];
    total: number;
    page: number;
    per_page: number;
  }

  export interface StockImage {
    src: StockImageSrc;
    alt: string;
    photographer: string;
    url: string;
  }

  export interface StockImageSrc {
    landscape: string;
    large: string;
    large2x: string;
    medium: string;
    original: string;
    portrait: string;
    small: string;
    tiny: string;
  }

  export interface EmailResult {
    success: boolean;
    message: string;
  }

  export interface ImageInfo {
    width: number;
    height: number;
    format: string;
    file_size: number;
    color_type: string;
    has_alpha: boolean;
    exif?: ExifInfo | null;
  }

  export interface ExifInfo {
    camera_make?: string | null;
    camera_model?: string | null;
    datetime?: string | null;
    gps_latitude?: number | null;
    gps_longitude?: number | null;
    focal_length?: string | null;
    iso_speed?: string | null;
    exposure_time?: string | null;
    f_number?: string | null;
    orientation?: string | null;
  }

  export interface PrinterInfo {
    name: string;
    is_default: boolean;
  }

  // ---- commands: the arguments each takes and the data of its successful reply ----

  export interface Commands {
    /** Reads a file whole: as text, or, when its extension names a binary format (images, PDF and Office files, archives, audio, video, programs), as its bytes in Base64; a file of more than 1 GiB is refused unread, and one that reports no size (those of /proc) is read at most that far. */
    file_read: {
      args: { path: string; };
      data: string;
    };
    /** Writes a file whole, creating or replacing it (and any missing folders above it), and answers "File written successfully". The content is written as text, unless `encoding` is "base64" or the path's extension names a binary format (the list file_read uses: images, PDF and Office files, archives, audio, video, programs): then the content is Base64 and the bytes it stands for are written. */
    file_write: {
      args: { path: string; content: string; encoding?: 'base64' | null; };
      data: string;
    };
    /** Lists the entries of a folder (without `directory`, the shell's current folder: the folder of its executable, which start-up makes current). */
    file_list: {
      args: { directory?: string | null; };
      data: FileInfo[];
    };
    /** Finds files under a folder, at any depth, optionally only those with one of the given extensions. */
    file_find: {
      args: { directory: string; extensions?: string[] | null; };
      data: FileInfo[];
    };
    /** Answers the shell's current working folder: the folder of its executable, which start-up makes current, so relative paths in every command land there. */
    get_current_dir: {
      args: {};
      data: string;
    };
    /** Creates a folder and any missing folders above it. */
    file_create_dir: {
      args: { path: string; };
      data: string;
    };
    /** Deletes a file, or a folder with everything in it. */
    file_delete: {
      args: { path: string; };
      data: string;
    };
    /** Copies a file to a new path. */
    file_copy: {
      args: { source: string; destination: string; };
      data: string;
    };
    /** Moves a file: a rename within one file system, else a copy and a removal of the source. */
    file_move: {
      args: { source: string; destination: string; };
      data: string;
    };
    /** Totals the size and the file and folder counts of every folder directly inside a folder, each over its whole tree. */
    analyze_folder_statistics: {
      args: { basePath: string; };
      data: FolderStats[];
    };
    /** Adds a record to the app's log and answers its id. The log is held in memory for this run of the shell only (the newest 1000 records) and is gone when the shell ends; a record of level "error" also goes to the shell's standard error. */
    log_write: {
      args: { level: string; message: string; module?: string | null; };
      data: string;
    };
    /** Answers the newest records of the app's log, at most `limit` of them, newest first. */
    log_read: {
      args: { limit?: number | null; };
      data: LogEntry[];
    };
    /** Empties the app's log. */
    log_clear: {
      args: {};
      data: string;
    };
    /** Packs files and folders into a ZIP file, or one file into a GZIP file (`compression_type` compared without case; when absent, "zip" for an output path ending in .zip, else "gzip"). */
    file_compress: {
      args: { request: CompressRequest | CompressRequestArray; };
      data: CompressResult;
    };
    /** Unpacks a ZIP file into a folder, or a GZIP file into one file, and answers the paths written (`compression_type` as for file_compress, taken from the archive's path when absent). */
    file_decompress: {
      args: { request: DecompressRequest | DecompressRequestArray; };
      data: string[];
    };
    /** Runs one SQL statement with bound parameters on a SQLite database file (created when missing). In the rows that the SQLite commands answer, an INTEGER is a JSON number, so a value beyond ±2^53 loses precision in the page (store such a value as TEXT), a BLOB is its bytes in Base64, and NULL is null. The SQLite commands that take SQL text run one statement: a text of several is refused before any of it runs, with a text that says so, except where a later statement cannot even be prepared before the ones above it have run (an INSERT into the table that a CREATE TABLE before it makes): then the answer is that statement's own SQLite error, such as "no such table: t". Several statements run all or nothing through sqlite_transaction_begin and the commands after it. */
    sqlite_run: {
      args: { request: SqliteStatementRequest | SqliteStatementRequestArray; };
      data: StatementRunResult;
    };
    /** Runs one SQL query with bound parameters and answers its rows as objects by column name. */
    sqlite_all: {
      args: { request: SqliteStatementRequest | SqliteStatementRequestArray; };
      data: Record<string, string | number | null>[];
    };
    /** Opens a database and begins a transaction on it; answers the transaction's id for the calls that follow. A transaction that gets no statement for 30 seconds is rolled back and forgotten, and so is every open one when the page loads again or the shell ends. Some texts name a page function sqliteTransaction(databasePath, async (tx) => { ... }): a helper the page writes over these four commands, which the guide shows. */
    sqlite_transaction_begin: {
      args: { databasePath: string; };
      data: number;
    };
    /** Runs one statement inside an open transaction. */
    sqlite_transaction_run: {
      args: { transaction: number; query: string; params?: unknown[] | null; };
      data: StatementRunResult;
    };
    /** Runs one query inside an open transaction and answers its rows. */
    sqlite_transaction_all: {
      args: { transaction: number; query: string; params?: unknown[] | null; };
      data: Record<string, string | number | null>[];
    };
    /** Commits (`commit` true) or rolls back an open transaction and closes it. */
    sqlite_transaction_end: {
      args: { transaction: number; commit: boolean; };
      data: null;
    };
    /** Runs one SELECT, WITH or PRAGMA query and answers its rows, or one INSERT, UPDATE or DELETE and answers `[{ affected_rows, last_insert_id }]` (the id for an INSERT only). */
    sqlite_query: {
      args: { request: SqliteQueryRequest | SqliteQueryRequestArray; };
      data: Record<string, string | number | null>[];
    };
    /** Builds and runs a SELECT from its parts (table, columns, conditions, order, limit, offset); table and column names are checked. `where_conditions` and `order_by` are SQL text placed into the statement as they stand, unchecked: never put a person's text there (`name = '` + input + `'`); to select by a value someone typed, use sqlite_query with `?` placeholders and `params`. */
    sqlite_select: {
      args: { request: SqliteSelectRequest | SqliteSelectRequestArray; };
      data: Record<string, string | number | null>[];
    };
    /** Answers the names of the database's tables. */
    sqlite_list_tables: {
      args: { databasePath: string; };
      data: string[];
    };
    /** Answers whether the database has a table of that name. */
    sqlite_table_exists: {
      args: { request: SqliteTableExistsRequest | SqliteTableExistsRequestArray; };
      data: boolean;
    };
    /** Answers the columns of a table as the rows of SQLite's `PRAGMA table_info`. */
    sqlite_get_table_info: {
      args: { request: SqliteTableInfoRequest | SqliteTableInfoRequestArray; };
      data: Record<string, string | number | null>[];
    };
    /** Updates the rows that match the conditions with the given values. */
    sqlite_update: {
      args: { request: SqliteUpdateRequest | SqliteUpdateRequestArray; };
      data: AffectedRowsResult;
    };
    /** Deletes the rows that match the conditions. */
    sqlite_delete: {
      args: { request: SqliteDeleteRequest | SqliteDeleteRequestArray; };
      data: AffectedRowsResult;
    };
    /** Deletes every row of a table and answers how many there were. */
    sqlite_truncate_table: {
      args: { request: SqliteTruncateTableRequest | SqliteTruncateTableRequestArray; };
      data: AffectedRowsResult;
    };
    /** Drops a table. */
    sqlite_drop_table: {
      args: { request: SqliteDropTableRequest | SqliteDropTableRequestArray; };
      data: string;
    };
    /** Renames a table. */
    sqlite_rename_table: {
      args: { request: SqliteRenameTableRequest | SqliteRenameTableRequestArray; };
      data: string;
    };
    /** Adds a column to a table. */
    sqlite_add_column: {
      args: { request: SqliteAddColumnRequest | SqliteAddColumnRequestArray; };
      data: string;
    };
    /** Drops a column of a table. */
    sqlite_drop_column: {
      args: { request: SqliteDropColumnRequest | SqliteDropColumnRequestArray; };
      data: string;
    };
    /** Creates an index on columns of a table. */
    sqlite_create_index: {
      args: { request: SqliteCreateIndexRequest | SqliteCreateIndexRequestArray; };
      data: string;
    };
    /** Drops an index. */
    sqlite_drop_index: {
      args: { request: SqliteDropIndexRequest | SqliteDropIndexRequestArray; };
      data: string;
    };
    /** Creates a table from column names and their SQL types. */
    sqlite_create_table: {
      args: { request: SqliteCreateTableRequest | SqliteCreateTableRequestArray; };
      data: null;
    };
    /** Inserts one row from an object of column values and answers its row id. */
    sqlite_insert: {
      args: { request: SqliteInsertRequest | SqliteInsertRequestArray; };
      data: InsertResult;
    };
    /** Picks the part of a JSON file that a dotted path names, as rows, keeping those that pass a one-comparison filter ("age > 30"). The filter is words separated by white space: a key, an operator and a value (the rest of the words, quotes around them dropped). The operators are `=` and `==` (equal number or text) and `>` and `<` (numbers); no other is known, and none is an error: `price >= 11` keeps no row, while a filter of fewer than three words, `price>10` among them, keeps every row. */
    json_query: {
      args: { request: JsonQueryRequest | JsonQueryRequestArray; };
      data: unknown;
    };
    /** Runs a program to its end (never through a shell) and answers what it wrote and its exit status. Every run answers `success: true`: a program that cannot start answers `status` -1 with "Could not start '{program}': {reason}" in `stderr`, and one that outlives `timeout` (milliseconds; 30000 when absent, 0 for no limit) is killed and answers `status` -1 with "Command timed out after {ms}ms" at the end of `stderr`; -1 also stands for an end by a signal. `env` absent: the shell's environment; an object: the shell's environment with these variables set or replaced; null: an empty environment. No `cwd`, or a relative one, starts from the shell's current folder (the executable's). */
    run_command: {
      args: { request: CommandRequest | CommandRequestArray; };
      data: CommandOutput;
    };
    /** Runs several programs, in chunks of `max_concurrent` (10 when absent, at most 50) started together, and answers each one's output in order, as run_command answers it (a failed start or a time-out is a result with `status` -1, never a failure of the call); `succeeded` counts the results with `status` 0. */
    run_commands_batch: {
      args: { request: BatchCommandRequest | BatchCommandRequestArray; };
      data: BatchCommandResult;
    };
    /** Starts a program and answers its process id; its output lines and its end come as messages on the channel, and an 'Error' message (the system's text) when reading its output fails, or in place of 'Terminated' when waiting for its end fails. `env` and `cwd` as for run_command. Each 'Stdout' and 'Stderr' line keeps its line ending ("\n", "\r\n", or a "\r" on its own), and a last line without one comes as it is; with `encoding` "raw" the payloads are the bytes in the pieces they were read in, not lines. */
    shell_spawn: {
      args: { program: string; args: string[]; options: SpawnOptions | SpawnOptionsArray; onEvent: Channel<any>; };
      data: number;
      message: { event: 'Stdout' | 'Stderr'; payload: string | number[] } | { event: 'Terminated'; payload: { code: number | null; signal: number | null } } | { event: 'Error'; payload: string };
    };
    /** Writes text or bytes to the standard input of a program that shell_spawn started; for an id that names no running program it does nothing and succeeds. */
    shell_stdin_write: {
      args: { pid: number; buffer: string | number[]; };
      data: null;
    };
    /** Kills a program that shell_spawn started, with SIGKILL to that process alone: programs it started itself keep running, and meet a closed pipe when they next write their output. For an id that names no running program it does nothing and succeeds. The shell kills the spawned programs still running when it ends: by closing its window, by app_exit, or on SIGTERM, SIGINT or SIGHUP (after which it exits with 128 plus the signal's number). A page that loads again keeps them, and a shell that cannot run its exit (SIGKILL, a crash) leaves them running. */
    shell_kill: {
      args: { pid: number; };
      data: null;
    };
    /** Answers facts about the system: its name and version, the kernel, the host, memory and processors. */
    system_info: {
      args: {};
      data: SystemInfo;
    };
    /** Answers the mounted file systems with their sizes and free space. */
    disk_info: {
      args: {};
      data: DiskEntry[];
    };
    /** Answers the shell's environment variables, optionally only those whose names begin with a prefix (compared without case). */
    env_vars: {
      args: { request: EnvVarsRequest | EnvVarsRequestArray; };
      data: Record<string, string>;
    };
    /** Answers the running processes, most processor time first, at most `limit` of them. */
    process_list: {
      args: { request: ProcessListRequest | ProcessListRequestArray; };
      data: ProcessEntry[];
    };
    /** Kills a process by its id with SIGKILL (never the shell's own, nor one below 5). */
    process_kill: {
      args: { pid: number; };
      data: string;
    };
    /** Resolves a host name into its addresses. */
    dns_lookup_host: {
      args: { host: string; };
      data: string[];
    };
    /** Finds the name of an IP address. */
    dns_lookup_addr: {
      args: { address: string; };
      data: string;
    };
    /** Opens a TCP connection to a host and port within `timeout` milliseconds, closes it, and answers the address reached. The host's addresses are tried in the resolver's order, each with the whole `timeout`, and a failure names the last one tried. A `timeout` of 0 is no wait at all rather than an endless one: since a TCP connection, on loopback too, is not complete the moment it starts, it fails with "Could not connect to {address}: cannot set a 0 duration timeout". */
    tcp_connect: {
      args: { host: string; port: number; timeout: number; };
      data: string;
    };
    /** Sends one echo request with the system's ping program and answers the reply. */
    ping: {
      args: { host: string; timeout?: number | null; };
      data: PingReply;
    };
    /** Answers the host name and the network interfaces that are up, with their addresses and gateways. */
    network_info: {
      args: {};
      data: NetworkInfo;
    };
    /** Answers the stored Gemini API key (from the desktop's keyring, else the encrypted settings file). */
    keyring_get_gemini_key: {
      args: {};
      data: string;
    };
    /** Stores the Gemini API key. */
    keyring_set_gemini_key: {
      args: { request: KeyringSetRequest | KeyringSetRequestArray; };
      data: boolean;
    };
    /** Deletes the stored Gemini API key. */
    keyring_delete_gemini_key: {
      args: {};
      data: boolean;
    };
    /** Answers whether a Gemini API key is stored. */
    keyring_has_gemini_key: {
      args: {};
      data: boolean;
    };
    /** Answers the stored Pexels API key. */
    keyring_get_pexels_key: {
      args: {};
      data: string;
    };
    /** Stores the Pexels API key. */
    keyring_set_pexels_key: {
      args: { request: KeyringSetRequest | KeyringSetRequestArray; };
      data: boolean;
    };
    /** Deletes the stored Pexels API key. */
    keyring_delete_pexels_key: {
      args: {};
      data: boolean;
    };
    /** Answers whether a Pexels API key is stored. */
    keyring_has_pexels_key: {
      args: {};
      data: boolean;
    };
    /** Answers the chosen Gemini text model (an empty text when none was chosen). */
    keyring_get_gemini_text_model: {
      args: {};
      data: string;
    };
    /** Stores the chosen Gemini text model. */
    keyring_set_gemini_text_model: {
      args: { request: ModelSetRequest | ModelSetRequestArray; };
      data: boolean;
    };
    /** Answers the chosen Gemini image model (an empty text when none was chosen). */
    keyring_get_gemini_image_model: {
      args: {};
      data: string;
    };
    /** Stores the chosen Gemini image model. */
    keyring_set_gemini_image_model: {
      args: { request: ModelSetRequest | ModelSetRequestArray; };
      data: boolean;
    };
    /** Stores a value under a key in the encrypted settings file. */
    secure_storage_set: {
      args: { request: SecureStorageSetRequest | SecureStorageSetRequestArray; };
      data: boolean;
    };
    /** Answers the value stored under a key in the encrypted settings file. */
    secure_storage_get: {
      args: { request: SecureStorageGetRequest | SecureStorageGetRequestArray; };
      data: string;
    };
    /** Deletes the value under a key and answers whether there was one. */
    secure_storage_delete: {
      args: { request: SecureStorageGetRequest | SecureStorageGetRequestArray; };
      data: boolean;
    };
    /** Answers the stored SMTP configuration, without its password. */
    keyring_get_smtp_config: {
      args: {};
      data: SmtpConfigResponse;
    };
    /** Stores the SMTP configuration, password included, in the encrypted settings file. */
    keyring_set_smtp_config: {
      args: { request: SmtpConfigSetRequest | SmtpConfigSetRequestArray; };
      data: boolean;
    };
    /** Deletes the stored SMTP configuration. */
    keyring_delete_smtp_config: {
      args: {};
      data: boolean;
    };
    /** Answers whether an SMTP configuration is stored. */
    keyring_has_smtp_config: {
      args: {};
      data: boolean;
    };
    /** Sends an HTTP request and answers the status, the headers and the body (Base64 when it is not text). Any answer of the server is a success, a 404 or a 500 too: check `status`; only a request that gets no answer fails. `method` is compared without case (GET when absent). The whole exchange may take `timeout_seconds` (30 when absent; 0 fails at once). Redirects are followed, at most 10 and only to http and https URLs (from https to http too); one more, and so a redirect loop, fails the request, as does an answer cut short before its end. `headers` are those of the last answer, with their names in lower case: a value that holds a byte outside printable ASCII (32 to 126, tabs allowed) is left out, and of a header that comes several times the last value left is answered. No User-Agent is sent unless `headers` holds one. A redirect keeps the method and the body, except that 301 and 302 turn a POST into a GET and 303 turns every method but HEAD into a GET, both without the body; a redirect to another origin goes without the `Authorization`, `Proxy-Authorization`, `Cookie` and `Host` headers. `body` is what the server meant: a body sent compressed (gzip, deflate, br or zstd), asked for with `Accept-Encoding` in `headers` or not, arrives decoded before `is_binary` is decided, while the `content-encoding` header still names the encoding that was sent. A body in an encoding of another name fails the call, and so does a compressed body cut short (its stream unfinished, though every byte the head promised came); bytes after the end of a gzip or deflate stream that begin no further gzip member are padding and are dropped, as browsers and curl drop them. A body is held to 256 MiB, compressed or not: past 256 MiB as it arrives, or once decoded, the call fails with "the response body is larger than 256 MiB" (followed by " once decoded from its Content-Encoding" for a decoded one); each stage of stacked encodings is held to the same 256 MiB for all it makes, including what the next stage drops as padding or skips. The answer is held to 384 MiB (402,653,184 bytes) of JSON text, charged as it is written, headers included: the Base64 of a 256 MiB body fits, but a text body grows as it is written (a control byte as "\u0001", six bytes; each byte that is not UTF-8 as U+FFFD, three), and one that would pass the limit fails with "the answer would come to more than 402653184 bytes (384 MiB) of JSON text, the largest answer of http_request". Trailer fields sent after a chunked body are not answered and never change `headers`. The proxies named by the environment variables `http_proxy`, `https_proxy` (or `HTTPS_PROXY`) and `all_proxy` are used, except for the hosts of `no_proxy`. */
    http_request: {
      args: { request: HttpRequest | HttpRequestArray; };
      data: HttpResponseData;
    };
    /** Downloads a URL into a local file, through a side file that replaces it only once the download is whole: a failed download leaves the file as it was. The server must answer within 30 seconds (connecting included), and the download fails after 30 seconds without data; the whole has no limit. Redirects are followed as by http_request (at most 10, to http and https only); an answer outside 200-299 fails with "HTTP error: {status}", and any answer but a 200 (a 206 that holds part of the file, a 204 that holds none) fails too, with "HTTP error: {status}: the server sent no whole file, so the file is left as it was". The file may be of any size: it goes to the disk as it arrives. It sends the User-Agent of a desktop browser, and uses the proxies of the environment as http_request does. */
    http_download_file: {
      args: { url: string; localPath: string; };
      data: string;
    };
    /** Asks a Gemini text model for an answer, with the stored API key. Gemini's answer is read as text while it arrives, decoded from the charset its Content-Type names (UTF-8 when none): the bytes received are held to 256 MiB as http_request holds a body, and so is the UTF-8 text they make, an answer past it failing with "Failed to read response: the response body is larger than 256 MiB as UTF-8 text" (followed by " (decoded from {charset})" for another charset). The text is parsed into at most 1,048,576 JSON values (every string, number, array and object counts); an answer of more fails with "Unexpected response from AI service. Please try again.". The command's answer is held to 384 MiB (402,653,184 bytes) of JSON text, as http_request's, one of more failing with "the answer would come to more than 402653184 bytes (384 MiB) of JSON text, the largest answer of gemini_generate" (of the command called). The log quotes an unreadable or failed answer's first 200 bytes only, and a failure quotes the first 500 characters of Gemini's error message, which is read from an error answer without keeping the rest of it. The other Gemini commands read and answer in the same bounds. */
    gemini_generate: {
      args: { request: GeminiRequest | GeminiRequestArray; };
      data: GeminiResult;
    };
    /** Asks a Gemini model about an image file. */
    gemini_analyze_image: {
      args: { request: GeminiImageRequest | GeminiImageRequestArray; };
      data: GeminiResult;
    };
    /** Has a Gemini model write down the speech of an audio file. */
    gemini_transcribe_audio: {
      args: { request: GeminiTranscribeRequest | GeminiTranscribeRequestArray; };
      data: string;
    };
    /** Has a Gemini image model draw pictures from a prompt; answers them in Base64 (and writes the first to `output_path` when given). */
    gemini_generate_image: {
      args: { request: GeminiGenerateImageRequest | GeminiGenerateImageRequestArray; };
      data: { data: string; mime_type: string; prompt: string }[];
    };
    /** Answers whether Gemini accepts an API key. */
    gemini_validate_key: {
      args: { request: GeminiValidateKeyRequest | GeminiValidateKeyRequestArray; };
      data: boolean;
    };
    /** Searches Pexels for photos, with the stored Pexels API key. The whole exchange, from connecting until the answer has been read, may take 30 seconds; an answer sent compressed is read decoded, and held to 256 MiB as http_request holds a body; it is parsed into at most 1,048,576 JSON values, and an answer of more fails with "Failed to parse Pexels response: {reason}". A page holds at most `per_page` images: photos past it in an answer are dropped. The answer is held to 384 MiB of JSON text, as http_request's; one of more fails with "Failed to parse Pexels response: {reason}" naming that limit. A failed answer is quoted in the failure and the log by its first 200 bytes and its size. The proxies of the environment are used as by http_request. */
    stock_search_images: {
      args: { request: StockImageRequest | StockImageRequestArray; };
      data: StockSearchResult;
    };
    /** Sends an e-mail over SMTP with the stored configuration, from its `from_email`. With `use_tls` true the connection is TLS from its first byte on port 465 only; on any other port it starts plain and turns to TLS with STARTTLS before the login (a server that does not offer STARTTLS fails the send); with `use_tls` false nothing is encrypted. The server's certificate is checked against the system's roots. The shell always logs in, with the stored user and password (PLAIN when the server offers it, else LOGIN): a server that offers a login only after STARTTLS, with `use_tls` false, fails with a text that says so. A server of the other TLS kind is named as such: port 465 with a server that speaks plain SMTP fails with "the server does not speak TLS from the start on port 465: use port 587 (STARTTLS) or turn off use_tls", and with `use_tls` on another port a server silent for 3 seconds (not one byte of a greeting) is tried with TLS on a second connection while the first still waits for the greeting: one that speaks TLS from the start fails at once with "the server speaks TLS from the start: use port 465 (or turn off use_tls)", any other is waited for on the first connection to the end of the greeting's wait. A server that has sent any byte of its greeting is never tried so. Without `is_html` the body is HTML; `is_html` false sends it as plain text. Every message gets a Message-ID of its own with the sender's domain, and long header lines are folded. A subject or display name that a reader could take for an encoded word ("=?"), a subject with white space at either end, and a display name with runs of spaces are sent encoded or quoted, so that they read back as written. A domain of non-ASCII letters is sent in its IDNA ("xn--") form. Attachments get their type by extension; .docx and .xlsx go as the Office Open XML types. EHLO names the machine's domain name, or the address literal of its end of the connection (such as [127.0.0.1]) when its host name is no domain. When the server offers PIPELINING the recipients follow MAIL without waiting for each reply; when it offers SIZE, MAIL gives the message's size, so that a message too large is refused before it is uploaded. Recipients the server refuses with 452 (too many in one transaction) are sent the message in a further transaction, as long as the last transaction took at least 100 recipients (what every server must take); otherwise they are not sent it. Any other refusal ends the send. When no one got the message the send fails; once a transaction has delivered it, the answer is `success: true` with "Email sent to {n} of {m} recipients; not sent to {recipients}: {reason}" (the recipients who did not get it, and the server's reply), so that a retry does not send it twice to those who did. Each step waits as long as RFC 5321 gives it: 1 minute for the name lookup, each of the host's addresses' connections and a TLS handshake, 5 minutes for the greeting and for each command's reply (EHLO, STARTTLS, AUTH, MAIL, RCPT), 2 minutes for the reply to DATA, 3 minutes for each block of the message the server takes, and 10 minutes for the reply to the end of the message; the whole send, from the lookup on, ends after 20 minutes. A send whose connection fails answers at once. */
    email_send: {
      args: { request: EmailSendRequest | EmailSendRequestArray; };
      data: EmailResult;
    };
    /** Opens a connection to the configured SMTP server and logs in, in the forms and within the limits of `email_send`, without sending anything; `data.success` says whether it worked, and `data.message` what failed. */
    email_test_connection: {
      args: {};
      data: EmailResult;
    };
    /** Turns HTML into a Word (.docx) file, or an RTF file for an output path ending in .rtf, and answers "Word document generated successfully: {path}" (a sentence, not the path alone), with pandoc from the `bin` folder beside the shell (else the `bin` folder of its resource folder). Without pandoc there the call answers `success: false` with "Failed to execute pandoc: {reason}"; it rejects only when the resource folder cannot be found. */
    html_to_word: {
      args: { request: HtmlToWordRequest | HtmlToWordRequestArray; };
      data: string;
    };
    /** Writes rows of objects as a .csv file (`export_type` 'csv') or an .xlsx file ('excel'), with the given columns or the keys of the rows. A CSV file begins with the UTF-8 byte-order mark (bytes EF BB BF), so that spreadsheet programs read it as UTF-8; a reader that does not skip it sees it at the start of the first column's name. */
    file_export: {
      args: { request: ExportRequest | ExportRequestArray; };
      data: string;
    };
    /** Reads a .csv, .xlsx, .xlsm, .xlsb, .xls (BIFF5, BIFF7 and BIFF8: Excel 5 and later) or .ods file and answers its rows as objects keyed by the first row (`rows`), those keys in order (`columns`) and the workbook's sheet names (`sheets`, empty for .csv); a workbook's first sheet is read unless `sheet` names another. CSV cells are texts; workbook cells are texts (dates, times and error values written as text), numbers or booleans; a blank cell is null, and so is a formula cell that the file holds without its computed value (a workbook written by a program that does not calculate). A sheet or file whose answer would come to more than 256 MiB (268,435,456 bytes) of JSON is refused before its records are built: every value counted as the answer writes it (escapes, numbers and dates as their text, each repeated copy), every column name in `columns` and in every record, and the sheet names. The page holds that text and the objects it parses into, several times its size. A workbook naming more than 65,536 sheets is refused as unreadable. Of a workbook's shared strings only those the sheet shows are held (an .xls workbook's all of them, up to 1 GiB). */
    file_import: {
      args: { request: ImportRequest | ImportRequestArray; };
      data: { columns: string[]; rows: Record<string, string | number | boolean | null>[]; sheets: string[] };
    };
    /** Answers an image file's size, format, colour type and EXIF facts. The EXIF values are display texts, as an EXIF viewer shows them, not the raw values: a text keeps its quotes (`"\"StockCam\""`), and `orientation` is a sentence ("row 0 at top and column 0 at left"), not the number 1 to 8. */
    image_info: {
      args: { request: ImageInfoRequest | ImageInfoRequestArray; };
      data: ImageInfo;
    };
    /** Converts an image file to another format (`format`, else the output's extension) and answers the output path itself. */
    image_convert: {
      args: { request: ConvertRequest | ConvertRequestArray; };
      data: string;
    };
    /** Resizes an image file to a width and height (`fit` 'fill', 'cover' or 'inside') and answers the output path itself. The EXIF orientation is not applied: a photo that its camera marked as turned comes out as its pixels lie, and its width and height are those of the pixels. */
    image_resize: {
      args: { request: ResizeRequest | ResizeRequestArray; };
      data: string;
    };
    /** Prints HTML through the print dialog (or straight to a named printer). With `silent: true` it prints without a dialog, to the named printer or else the default one: with no printer installed it fails with "No printers are installed on this computer", so test silent printing on a machine that has one (printer_list names them). In the dialog, Print to File writes `output.pdf` into the shell's current folder (the executable's) unless the person picks another file. */
    print_html: {
      args: { request: PrintHtmlRequest | PrintHtmlRequestArray; };
      data: null;
    };
    /** Answers the printers that CUPS knows. */
    printer_list: {
      args: {};
      data: PrinterInfo[];
    };
    /** Turns HTML into a PDF file and answers the sentence "PDF generated successfully: {file_path}" (not the bare path that the image commands answer). */
    html_to_pdf: {
      args: { request: HtmlToPdfRequest | HtmlToPdfRequestArray; };
      data: string;
    };
    /** Answers the folder that holds the shell's executable (where its `bin` folder of helper programs is looked for). The page's own web storage (localStorage, IndexedDB, the caches of the Cache API) is WebKit's, in folders named after the executable's file: `$XDG_DATA_HOME/{name}` and `$XDG_CACHE_HOME/{name}` (else below ~/.local/share and ~/.cache). An executable under another name starts its page with empty storage. */
    app_dir: {
      args: {};
      data: string;
    };
    /** Answers the app's title and version from app-config.json, and the platform. */
    app_info: {
      args: {};
      data: { name: string; version: string; platform: string };
    };
    /** Minimises the calling window. */
    window_minimize: {
      args: {};
      data: null;
    };
    /** Maximises the calling window. */
    window_maximize: {
      args: {};
      data: null;
    };
    /** Restores the calling window from minimised or maximised. */
    window_restore: {
      args: {};
      data: null;
    };
    /** Keeps the calling window above the others, or stops doing so. */
    window_set_always_on_top: {
      args: { enabled: boolean; };
      data: null;
    };
    /** Sets the calling window's title. The title is app-config.json's `title` until this command sets another; the page's `document.title` never changes it. */
    window_set_title: {
      args: { title: string; };
      data: null;
    };
    /** Closes the app. */
    app_exit: {
      args: {};
      data: null;
    };
    /** Shows a message box (`kind` "info", "warning" or "error") and answers when it is closed. */
    show_message_dialog: {
      args: { title: string; message: string; kind?: 'info' | 'warning' | 'error' | null; };
      data: null;
    };
    /** Shows an OK/Cancel question and answers whether OK was chosen. */
    show_confirm_dialog: {
      args: { title: string; message: string; };
      data: boolean;
    };
    /** Lets the person choose a folder; null when cancelled. It takes no options: the dialog opens in GTK's Recent view, with no folder of the app's choosing. */
    pick_folder: {
      args: {};
      data: string | null;
    };
    /** Lets the person choose a file (or several, with `options.multiple`, filtered by `options.filters`); an empty list when cancelled. */
    open: {
      args: { options?: unknown | null; };
      data: string[];
    };
    /** Lets the person choose where to save; null when cancelled. `defaultPath` is the name the dialog suggests, taken whole as a file name: a path lands in the name field as it is, and the dialog opens in the shell's current folder (the executable's), so pass a bare name ("report.pdf"). */
    save: {
      args: { defaultPath?: string | null; filters?: (SaveDialogFilter | SaveDialogFilterArray)[] | null; };
      data: string | null;
    };
    /** Answers the clipboard's text (an empty text when it holds none). */
    clipboard_read_text: {
      args: {};
      data: string;
    };
    /** Puts text on the clipboard. */
    clipboard_write_text: {
      args: { text: string; };
      data: null;
    };
    /** Shows a desktop notification, sent under the shell build's own application name ("Tamrik App Generator"), not the app's title: every app packed on one shell build shows the same name. */
    notification_send: {
      args: { title: string; body?: string | null; };
      data: null;
    };
    /** Opens a URL or file with the desktop's handler for it. */
    shell_open: {
      args: { target: string; };
      data: null;
    };
    /** Registers a system-wide shortcut ("Ctrl+Shift+K"); each press and release comes to the page as a DOM event "tamrik-global-shortcut" on `window` with `detail` `{ shortcut, state }` (state "pressed" or "released"). */
    global_shortcut_register: {
      args: { shortcut: string; };
      data: null;
    };
    /** Unregisters a system-wide shortcut. */
    global_shortcut_unregister: {
      args: { shortcut: string; };
      data: null;
    };
    /** Unregisters every system-wide shortcut of the app. */
    global_shortcut_unregister_all: {
      args: {};
      data: null;
    };
    /** Opens the secondary browser on a URL at the given place and size inside the window, and answers whether it is "embedded" or a "window" of its own. */
    browser_open: {
      args: { url: string; x: number; y: number; width: number; height: number; };
      data: 'embedded' | 'window';
    };
    /** Sends the secondary browser to another URL. */
    browser_navigate: {
      args: { url: string; };
      data: null;
    };
    /** Moves and resizes the embedded secondary browser. */
    browser_set_bounds: {
      args: { x: number; y: number; width: number; height: number; };
      data: null;
    };
    /** Shows or hides the secondary browser. */
    browser_set_visible: {
      args: { visible: boolean; };
      data: null;
    };
    /** Goes back in the secondary browser's history. */
    browser_back: {
      args: {};
      data: null;
    };
    /** Goes forward in the secondary browser's history. */
    browser_forward: {
      args: {};
      data: null;
    };
    /** Reloads the secondary browser's page. */
    browser_reload: {
      args: {};
      data: null;
    };
    /** Answers the secondary browser's current URL. */
    browser_current_url: {
      args: {};
      data: string;
    };
    /** Closes the secondary browser. */
    browser_close: {
      args: {};
      data: null;
    };
  }
}
