// Adds globalShortcut to the page API object: system-wide shortcuts and their handlers.
(function () {
  'use strict';
  const api = window.__TAMRIK__;
  if (!api || api.globalShortcut) return;
  const call = (command, args) => api.core.invoke('plugin:global-shortcut|' + command, args);
  Object.defineProperty(api, 'globalShortcut', {
    value: Object.freeze({
      register: (shortcuts, handler) => {
        const channel = new api.core.Channel(handler);
        const list = Array.isArray(shortcuts) ? shortcuts : [shortcuts];
        return call('register', { shortcuts: list, handler: channel });
      },
      registerAll: (shortcuts, handler) => call('register_all', { shortcuts, handler: new api.core.Channel(handler) }),
      unregister: (shortcuts) => call('unregister', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] }),
      unregisterAll: () => call('unregister_all'),
      isRegistered: (shortcut) => call('is_registered', { shortcut }),
    }),
    enumerable: true,
  });
})();
