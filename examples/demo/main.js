// The page calls the shell through the page API, which the shell puts on every page of the app.
// @ts-check
const { invoke } = window.__TAMRIK__.core;
/** @param {string} id */
const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));

/** @param {string} term @param {string} value */
function addFact(term, value) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = value;
  $('facts').append(dt, dd);
}

async function show() {
  const info = await invoke('app_info');
  if (info.success) {
    $('name').textContent = info.data.name;
    $('version').textContent = `version ${info.data.version} on ${info.data.platform}`;
    document.title = info.data.name;
  } else {
    $('name').textContent = info.error;
  }
  const dir = await invoke('app_dir');
  addFact('Application folder', dir.success ? dir.data : dir.error);
  addFact('Answered at', info.timestamp);
  addFact('Page address', location.href);
  addFact('Secure context', String(window.isSecureContext));
  $('status').textContent = 'Ready.';
  document.body.dataset.ready = 'true';
}

show().catch((e) => {
  $('status').textContent = `Failed: ${e}`;
});
