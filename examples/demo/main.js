// The page calls the shell through the page API when it is there, else through the bare bridge.
const invoke = (cmd, args = {}) =>
  (window.__TAMRIK__?.core?.invoke ?? window.__TAMRIK_INTERNALS__.invoke)(cmd, args);

function addFact(term, value) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = value;
  document.getElementById('facts').append(dt, dd);
}

async function show() {
  const info = await invoke('app_info');
  if (info.success) {
    document.getElementById('name').textContent = info.data.name;
    document.getElementById('version').textContent = `version ${info.data.version} on ${info.data.platform}`;
    document.title = info.data.name;
  } else {
    document.getElementById('name').textContent = info.error;
  }
  const dir = await invoke('app_dir');
  addFact('Application folder', dir.success ? dir.data : dir.error);
  addFact('Answered at', info.timestamp);
  addFact('Page address', location.href);
  addFact('Secure context', String(window.isSecureContext));
  document.getElementById('status').textContent = 'Ready.';
  document.body.dataset.ready = 'true';
}

show().catch((e) => {
  document.getElementById('status').textContent = `Failed: ${e}`;
});
