// Adds dialog to the page API object: message, question and confirmation boxes, file pickers.
(function () {
  'use strict';
  const api = window.__TAMRIK__;
  if (!api || api.dialog) return;
  const call = (command, args) => api.core.invoke('plugin:dialog|' + command, args);
  const options = (value) => (typeof value === 'string' ? { title: value } : Object.assign({}, value));
  function box(message, value, buttons) {
    const o = options(value);
    return call('message', { message: String(message), title: o.title, kind: o.kind, buttons: buttons(o) });
  }
  Object.defineProperty(api, 'dialog', {
    value: Object.freeze({
      message: (message, value) => box(message, value, (o) => (o.okLabel ? { OkCustom: o.okLabel } : 'Ok')),
      ask: async (message, value) => (await box(message, value,
        (o) => ({ YesNoCustom: [o.okLabel || 'Yes', o.cancelLabel || 'No'] }))) === 'Yes',
      confirm: async (message, value) => (await box(message, value,
        (o) => ({ OkCancelCustom: [o.okLabel || 'Ok', o.cancelLabel || 'Cancel'] }))) === 'Ok',
      open: (value) => call('open', { options: Object.assign({}, value) }),
      save: (value) => call('save', { options: Object.assign({}, value) }),
    }),
    enumerable: true,
  });
})();
