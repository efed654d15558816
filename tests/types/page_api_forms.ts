// Forms the guide shows, which the declarations must let through: tsc fails on any of them it refuses.
const { core, window: windows } = window.__TAMRIK__;

export async function rightForms() {
  // A record as an array of its members in order; a member that keeps a default may be left off its end.
  await core.invoke('sqlite_run', { request: ['/tmp/x.db', 'DELETE FROM notes WHERE id = ?', [7]] });
  await core.invoke('run_command', { request: ['/bin/true', null, null, null] });
  const rows = (await core.invoke('file_import', { request: { file_path: '/tmp/x.csv' } })).data?.rows ?? [];
  const events = new core.Channel<Tamrik.MessageOf<'shell_spawn'>>((message) => {
    if (message.event === 'Error') console.error(message.payload.length);
  });
  const current = windows.getCurrentWindow();
  await current.toggleMaximize();
  const size = await current.innerSize();
  return [rows.length, events.id, size ? size.toLogical(await current.scaleFactor()).width : 0];
}
