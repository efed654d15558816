// Field Notes: the example app of docs/guide.md. Notes live in a SQLite database in the app's data folder;
// the footer shows what `uname -sr` prints, read line by line from a channel.
// @ts-check
const { core, path } = window.__TAMRIK__;
/** @param {string} id */
const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));

/**
 * Calls a table command and gives its data; a failure of either kind becomes an exception.
 * @template {keyof Tamrik.Commands} C
 * @param {C} cmd
 * @param {Tamrik.Commands[C]['args']} args
 * @returns {Promise<Tamrik.Commands[C]['data']>}
 */
async function call(cmd, args) {
  const answer = await core.invoke(cmd, args); // rejects on a missing or ill-typed argument
  if (!answer.success) throw new Error(`${cmd}: ${answer.error}`); // the work failed
  return answer.data;
}

let database = '';
let system = '';

async function openDatabase() {
  // A module command: answers the value itself. Every app on this shell shares appDataDir(), so the
  // app keeps its files in a folder of its own below it.
  const folder = await path.join(await path.appDataDir(), 'field-notes');
  await call('file_create_dir', { path: folder });
  database = await path.join(folder, 'notes.db');
  await call('sqlite_run', {
    request: {
      database_path: database,
      query: 'CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL, added TEXT NOT NULL)',
    },
  });
}

async function showNotes() {
  const rows = await call('sqlite_all', {
    request: { database_path: database, query: 'SELECT text, added FROM notes ORDER BY id' },
  });
  const list = $('notes');
  list.replaceChildren(...rows.map((row) => {
    const item = document.createElement('li');
    item.textContent = `${row.text} (${row.added})`;
    return item;
  }));
  const where = system ? ` on ${system}` : '';
  await call('window_set_title', { title: `Field Notes: ${rows.length} notes${where}` });
}

/** @param {string} text */
async function addNote(text) {
  await call('sqlite_run', {
    request: {
      database_path: database,
      query: "INSERT INTO notes (text, added) VALUES (?, datetime('now'))",
      params: [text],
    },
  });
  await showNotes();
}

/** Runs `uname -sr` and resolves with its output once the program has ended. */
function systemName() {
  return new Promise((resolve, reject) => {
    /** @type {string[]} */
    const lines = [];
    const events = new core.Channel((/** @type {Tamrik.MessageOf<'shell_spawn'>} */ message) => {
      // Each message is a parsed object: { event: 'Stdout', payload: 'a line' }, ... { event: 'Terminated' }.
      if (message.event === 'Stdout') lines.push(String(message.payload).trimEnd());
      if (message.event === 'Terminated') resolve(lines.join(' '));
      if (message.event === 'Error') reject(new Error(`uname: ${message.payload}`));
    });
    call('shell_spawn', { program: 'uname', args: ['-sr'], options: {}, onEvent: events }).catch(reject);
  });
}

async function start() {
  const info = await call('app_info', {});
  $('name').textContent = `${info.name} ${info.version}`;
  await openDatabase();
  await showNotes();
  system = await systemName();
  $('system').textContent = `Running on ${system}`;
  await showNotes();
  $('add').addEventListener('submit', (event) => {
    event.preventDefault();
    const input = /** @type {HTMLInputElement} */ ($('text'));
    addNote(input.value).then(() => { input.value = ''; }, showError);
  });
  document.body.dataset.ready = 'true';
}

/** @param {unknown} error */
function showError(error) {
  $('status').textContent = String(error);
}

start().catch(showError);
