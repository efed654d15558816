"""Commands called from the bundle's page in the real shell: files and the log, SQLite statements and
transactions across a reload and an exit, the table builders, and the page API's getters against their
declared types."""

import json
import os
import shutil
import sqlite3
import subprocess
import unittest

import shell_harness as h

# The page runs SCRIPT once per load, with `loads` counting the loads of this session.
SCRIPT_JS = r"""
(async () => {
  const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(loads));
  try {
%s
  } catch (e) {
    await report({event: 'exception', message: String(e)});
  }
})();
"""


# The getters, as "expression: declared type"; each is awaited in the page (the window object itself too:
# every method declared must be there).
GETTERS = {
    "w": "Tamrik.TamrikWindow",
    "w.title()": "string",
    "w.scaleFactor()": "number",
    "w.innerSize()": "Tamrik.PhysicalSize | null",
    "w.outerSize()": "Tamrik.PhysicalSize | null",
    "w.innerPosition()": "Tamrik.PhysicalPosition | null",
    "w.outerPosition()": "Tamrik.PhysicalPosition | null",
    "w.isFullscreen()": "boolean",
    "w.isMaximized()": "boolean",
    "w.isMinimized()": "boolean",
    "w.isFocused()": "boolean",
    "w.isVisible()": "boolean",
    "w.theme()": "'light' | 'dark' | null",
    "api.window.cursorPosition()": "Tamrik.PhysicalPosition | null",
    "api.window.getAllWindows()": "Tamrik.TamrikWindow[]",
    "api.app.getName()": "string",
    "api.app.getVersion()": "string",
    "api.app.getIdentifier()": "string",
    "api.app.getShellVersion()": "string",
    "api.app.getBundleType()": "string | null",
    "api.app.supportsMultipleWindows()": "boolean",
    "api.path.appDataDir()": "string",
    "api.path.appConfigDir()": "string",
    "api.path.homeDir()": "string",
    "api.path.join('a', 'b')": "string",
    "api.path.sep()": "string",
}

# The getters' answers as the page holds them (not as their toJSON writes them): own members, and the
# methods reachable through the prototypes listed under "@methods".
GETTERS_JS = r"""
function shape(value) {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(shape);
  const out = {};
  for (const key of Object.keys(value)) out[key] = shape(value[key]);
  const methods = [];
  for (let p = Object.getPrototypeOf(value); p && p !== Object.prototype; p = Object.getPrototypeOf(p))
    for (const key of Object.getOwnPropertyNames(p))
      if (key !== 'constructor' && typeof value[key] === 'function') methods.push(key);
  if (methods.length) out['@methods'] = methods;
  return out;
}
  const api = window.__TAMRIK__;
  const w = api.window.getCurrentWindow();
  const answers = {};
  for (const expression of %(getters)s) {
    try { answers[expression] = {value: shape(await eval(expression))}; }
    catch (e) { answers[expression] = {failed: String(e)}; }
  }
  let toggled;
  try { await w.toggleMaximize(); await new Promise((r) => setTimeout(r, 500)); toggled = await w.isMaximized(); }
  catch (e) { toggled = String(e); }
  await report({answers, toggled, tamrik: typeof Tamrik});
"""


def typescript_literal(value):
    """The value as a TypeScript expression: methods become functions that accept any call. They come in
    a spread, which TypeScript does not hold to the declared members: the objects have more methods than
    the declarations name, which is no fault, whereas a data member the declarations lack is one."""
    if isinstance(value, list):
        return "[" + ", ".join(typescript_literal(v) for v in value) + "]"
    if isinstance(value, dict):
        members = [json.dumps(k) + ": " + typescript_literal(v) for k, v in value.items() if k != "@methods"]
        methods = [json.dumps(m) + ": (..._: any[]): any => undefined" for m in value.get("@methods", [])]
        if methods:
            members.append("...{" + ", ".join(methods) + "}")
        return "{" + ", ".join(members) + "}"
    return json.dumps(value)


class PageCommandsTest(h.ShellTestCase):
    def start(self, title, script):
        files = {"app-config.json": json.dumps({"title": title, "version": "1"}), "test.js": SCRIPT_JS % script}
        exe = h.pack(h.make_app_dir(files, self.server.url), os.path.join(self.folder, "app"))
        # Started from another folder: the shell works in its own.
        self.shell = h.RunningShell(exe, cwd="/")
        return self.shell

    def test_files_and_log(self):
        self.start("Files", r"""
    const r = {};
    r.cwd = await invoke('get_current_dir');
    r.write = await invoke('file_write', {path: 'hello.txt', content: 'héllo from the page'});
    r.list = await invoke('file_list', {directory: '.'});
    r.read = await invoke('file_read', {path: 'hello.txt'});
    r.log = await invoke('log_write', {level: 'info', message: 'written by the page'});
    r.logs = await invoke('log_read', {limit: 1});
    await report(r);
""")
        r = self.server.next()
        self.assertEqual(r["cwd"]["data"], self.folder)
        self.assertEqual(r["write"]["data"], "File written successfully")
        with open(os.path.join(self.folder, "hello.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "héllo from the page")
        names = [entry["name"] for entry in r["list"]["data"]]
        self.assertIn("hello.txt", names)
        self.assertEqual(r["read"]["data"], "héllo from the page")
        self.assertTrue(r["log"]["success"])
        self.assertEqual([(e["id"], e["message"], e["module"]) for e in r["logs"]["data"]],
                         [(r["log"]["data"], "written by the page", "app")])

    def test_transactions_end_with_the_page(self):
        database = os.path.join(self.folder, "data.db")
        shell = self.start("Transactions", r"""
    const db = %s;
    if (loads === 1) {
      await invoke('sqlite_run', {request: {database_path: db, query: 'CREATE TABLE t (x INTEGER)', params: []}});
      const begin = await invoke('sqlite_transaction_begin', {databasePath: db});
      const insert = await invoke('sqlite_transaction_run',
                                  {transaction: begin.data, query: 'INSERT INTO t VALUES (?)', params: [1]});
      sessionStorage.setItem('tx', String(begin.data));
      await report({loads, begin, insert});
    } else {
      const old = Number(sessionStorage.getItem('tx'));
      const stale = await invoke('sqlite_transaction_run',
                                 {transaction: old, query: 'INSERT INTO t VALUES (?)', params: [9]});
      const rows = await invoke('sqlite_all', {request: {database_path: db, query: 'SELECT x FROM t', params: []}});
      const begin = await invoke('sqlite_transaction_begin', {databasePath: db});
      const insert = await invoke('sqlite_transaction_run',
                                  {transaction: begin.data, query: 'INSERT INTO t VALUES (?)', params: [2]});
      await report({loads, stale, rows, begin, insert});
      await invoke('app_exit');
    }
""" % json.dumps(database))
        first = self.server.next()
        self.assertEqual(first["loads"], 1)
        self.assertEqual(first["begin"]["data"], 1)
        self.assertEqual(first["insert"]["data"], {"changes": 1, "last_insert_rowid": 1})
        window = shell.window("^Transactions$")
        shell.key(window, "F10", "Right", "Right", "Down", "Return")  # View > Reload
        second = self.server.next()
        self.assertEqual(second["loads"], 2)
        # The reload rolled the first transaction back: its id is unknown and its row is gone.
        self.assertFalse(second["stale"]["success"])
        self.assertTrue(second["stale"]["error"].startswith("This transaction has ended"), second["stale"]["error"])
        self.assertEqual(second["rows"]["data"], [])
        self.assertEqual(second["begin"]["data"], 2)
        self.assertTrue(second["insert"]["success"])
        # The exit rolled the second one back.
        self.assertEqual(shell.wait(), 0)
        with sqlite3.connect(database) as connection:
            self.assertEqual(connection.execute("SELECT count(*) FROM t").fetchone()[0], 0)

    def test_table_builders(self):
        database = os.path.join(self.folder, "builders.db")
        self.start("Builders", r"""
    const db = %s;
    const r = {};
    r.create = await invoke('sqlite_create_table', {request: {database_path: db, table_name: 'people',
        columns: {id: 'INTEGER PRIMARY KEY', name: 'TEXT NOT NULL', age: 'INTEGER'}}});
    r.insert = await invoke('sqlite_insert', {request: {database_path: db, table_name: 'people',
        data: {name: 'Ada', age: 36}}});
    r.update = await invoke('sqlite_update', {request: {database_path: db, table_name: 'people',
        data: {age: 37}, where_conditions: "name = 'Ada'"}});
    r.select = await invoke('sqlite_select', {request: {database_path: db, table_name: 'people',
        columns: ['name', 'age'], order_by: 'id'}});
    r.tables = await invoke('sqlite_list_tables', {databasePath: db});
    r.drop = await invoke('sqlite_drop_table', {request: {database_path: db, table_name: 'people'}});
    r.after = await invoke('sqlite_list_tables', {databasePath: db});
    await report(r);
""" % json.dumps(database))
        r = self.server.next()
        for step in ("create", "insert", "update", "select", "tables", "drop", "after"):
            self.assertTrue(r[step]["success"], (step, r[step]))
        self.assertEqual(r["insert"]["data"], {"id": 1, "affected_rows": 1})
        self.assertEqual(r["update"]["data"]["affected_rows"], 1)
        self.assertEqual(r["select"]["data"], [{"name": "Ada", "age": 37}])
        self.assertEqual(r["tables"]["data"], ["people"])
        self.assertEqual(r["after"]["data"], [])

    def test_large_replies_arrive_whole(self):
        # Past a megabyte an answer takes another road to the page (held, and asked for in pieces of half a
        # megabyte that the bridge joins); the page writes what it read back and the files are compared
        # here, byte for byte. The second round reads both at once; the page has no handler of its own to
        # ask for a piece without its document's token.
        text = "".join("line %d: caf\u00e9 \u20ac \U0001F600 \"quoted\"\t\\\n" % i for i in range(200000)).encode()
        binary = os.urandom(5 * 1024 * 1024 + 1)
        for name, content in (("big.txt", text), ("big.bin", binary)):
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(content)
        self.start("Large", r"""
    const r = {};
    for (const round of [1, 2]) {
      const names = ['big.txt', 'big.bin'];
      const reads = round === 1 ? [] : await Promise.all(names.map((name) => invoke('file_read', {path: name})));
      for (const name of names) {
        const read = round === 1 ? await invoke('file_read', {path: name}) : reads[names.indexOf(name)];
        const copy = round + '-' + name;
        const write = await invoke('file_write', {path: copy, content: read.data,
                                                  ...(name.endsWith('.bin') ? {encoding: 'base64'} : {})});
        r[copy] = {read: read.success, error: read.error, write: write.data};
      }
    }
    // The pieces are asked for through the shell's own script world, with the document's token: the
    // page's world has no handler to ask without it.
    const handlers = window.webkit && window.webkit.messageHandlers;
    r.stray = typeof (handlers && handlers.tamrikInvoke);
    await report(r);
""")
        r = self.server.next(timeout=120)
        for copy, expected in (("big.txt", text), ("big.bin", binary)):
            for round_ in (1, 2):
                key = "%d-%s" % (round_, copy)
                self.assertEqual(r[key], {"read": True, "error": None, "write": "File written successfully"}, key)
                with open(os.path.join(self.folder, key), "rb") as f:
                    self.assertEqual(f.read(), expected, key)
        self.assertEqual(r["stray"], "undefined")
        self.assertGreater(len(text), 4 * 1024 * 1024)

    def test_long_strings_of_a_large_answer_arrive_in_their_places(self):
        # An answer that is mostly long strings comes with those strings decoded apart from the rest of its
        # text: every escape the writer makes, two long values in one row, and a long key that stays put.
        database = os.path.join(self.folder, "long.db")
        self.start("Long strings", r"""
    const a = 'a\u0000\u0001\u001f"\\/\u2028\u00e9\u{1F600}'.repeat(80000);
    const b = 'b'.repeat(700000);
    const key = 'k'.repeat(70000);
    const rows = await invoke('sqlite_all', {request: {database_path: %s,
        query: 'SELECT ? AS a, ? AS "' + key + '", 1 AS n, ? AS b', params: [a, 'short', b]}});
    const row = rows.success ? rows.data[0] : {};
    await report({success: rows.success, error: rows.error, rows: rows.success ? rows.data.length : 0,
                  keys: Object.keys(row).map((k) => k.length), a: row.a === a, b: row.b === b,
                  short: row[key], n: row.n});
""" % json.dumps(database))
        r = self.server.next(timeout=120)
        self.assertEqual(r, {"success": True, "error": None, "rows": 1, "keys": [1, 70000, 1, 1], "a": True,
                             "b": True, "short": "short", "n": 1})

    def test_log_calls_keep_their_order_while_a_large_read_is_written(self):
        # A thousand entries of 200 KiB: reading them all writes a 200 MB answer. The clear and the small
        # read sent right after it are answered while it is written, and it answers what the store held
        # when it was sent. The page reports when each answer came; the times are shown, not checked.
        self.start("Log", r"""
    const entry = 'e'.repeat(200 * 1024);
    for (let i = 0; i < 1000; i++) await invoke('log_write', {level: 'info', message: entry});
    const order = [];
    const at = {};
    const sent = performance.now();
    const track = (name, call) => call.then((reply) => { order.push(name); at[name] = performance.now() - sent; return reply; });
    const large = track('large', invoke('log_read', {limit: 1000}));
    const clear = track('clear', invoke('log_clear', {}));
    const small = track('small', invoke('log_read', {limit: 5}));
    const [l, c, s] = await Promise.all([large, clear, small]);
    await report({order, at, large: l.data.length, whole: l.data.every((e) => e.message === entry),
                  clear: c.data, small: s.data});
""")
        r = self.server.next(timeout=240)
        print("log answers after sending (ms):", r["at"])
        self.assertEqual(r["large"], 1000)
        self.assertTrue(r["whole"])
        self.assertEqual(r["clear"], "Logs cleared successfully")
        self.assertEqual(r["small"], [])
        self.assertEqual(r["order"][-1], "large", "the in-place calls waited for the large read")

    @unittest.skipUnless(shutil.which("tsc"), "TypeScript's compiler (tsc) is not installed")
    def test_getters_answer_their_declared_types(self):
        """The page API's getters against docs/tamrik.d.ts: the page reports what each answers as it sees
        it (own members, and the methods it can call), and TypeScript checks each against the getter's
        declared type. Also: toggleMaximize() is granted, and the namespace Tamrik that the declarations
        hold types in is no value of the page."""
        self.start("Getters", GETTERS_JS % {"getters": json.dumps(list(GETTERS))})
        r = self.server.next()
        self.assertNotIn("event", r, r)
        self.assertEqual(r["tamrik"], "undefined", "the declarations' namespace is no value of the page")
        # Whether the window then is maximised is the window manager's business (Xvfb runs none).
        self.assertIsInstance(r["toggled"], bool, "toggleMaximize() is granted: %r" % r["toggled"])

        lines = ['/// <reference path="%s" />' % os.path.join(h.SOURCE, "docs", "tamrik.d.ts")]
        checked = {}
        for expression, declared in GETTERS.items():
            answer = r["answers"][expression]
            self.assertNotIn("failed", answer, expression)
            checked[len(lines) + 1] = "%s answered %s" % (expression, json.dumps(answer["value"]))
            lines.append("export const v%d: %s = %s;" % (len(lines), declared, typescript_literal(answer["value"])))
        with open(os.path.join(self.folder, "getters.ts"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(self.folder, "tsconfig.json"), "w", encoding="utf-8") as f:
            json.dump({"compilerOptions": {"noEmit": True, "strict": True, "target": "es2022",
                                           "lib": ["es2022", "dom"], "types": []},
                       "files": ["getters.ts"]}, f)
        result = subprocess.run([shutil.which("tsc"), "-p", os.path.join(self.folder, "tsconfig.json"),
                                 "--pretty", "false"], capture_output=True, text=True)
        faults = []
        for line in result.stdout.splitlines():
            if "getters.ts(" in line:
                number = int(line.split("getters.ts(")[1].split(",")[0])
                faults.append("%s\n  is not of the declared type: %s" % (checked.get(number, "?"), line))
        self.assertEqual(faults, [], "\n".join(faults))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
