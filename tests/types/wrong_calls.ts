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
  // @ts-expect-error the data of file_list is a list, not a text
  const text: string = (await invoke('file_list', {})).data ?? '';
  return text;
}
