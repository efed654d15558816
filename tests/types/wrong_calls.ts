// Calls the declarations must refuse: tsc fails on any line below that it lets through.
const { invoke } = window.__TAMRIK__.core;

export async function wrongCalls() {
  // @ts-expect-error a required argument is missing
  await invoke('file_read', {});
  // @ts-expect-error an argument of the wrong type
  await invoke('tcp_connect', { host: 'localhost', port: '80', timeout: 100 });
  // @ts-expect-error a record without its required member
  await invoke('file_export', { request: { data: [] } });
  // @ts-expect-error no command of that name
  await invoke('file_reed', { path: '/etc/hostname' });
  // @ts-expect-error not one of the values export_type takes
  await invoke('file_export', { request: { data: [], file_path: '/tmp/x', export_type: 'pdf' } });
  // @ts-expect-error an array form holds the required members at least
  await invoke('sqlite_run', { request: ['/tmp/x.db'] });
  // @ts-expect-error the namespace Tamrik holds types only: a channel is made from core.Channel
  new Tamrik.Channel(() => {});
  // @ts-expect-error file_import answers an object, not the rows alone
  const count: number = (await invoke('file_import', { request: { file_path: '/tmp/x.csv' } })).data?.length ?? 0;
  // @ts-expect-error the data of file_list is a list, not a text
  const text: string = (await invoke('file_list', {})).data ?? '';
  return text + count;
}
