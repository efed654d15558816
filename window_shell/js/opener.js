// Adds opener to the page API object: URLs and paths with the system's handler, reveal in the file manager.
(function () {
  'use strict';
  const api = window.__TAMRIK__;
  if (!api || api.opener) return;
  const call = (command, args) => api.core.invoke('plugin:opener|' + command, args);
  Object.defineProperty(api, 'opener', {
    value: Object.freeze({
      openUrl: (url, openWith) => call('open_url', { url: String(url), with: openWith }),
      openPath: (path, openWith) => call('open_path', { path: String(path), with: openWith }),
      revealItemInDir: (path) => call('reveal_item_in_dir', { path: String(path) }),
    }),
    enumerable: true,
  });
})();
