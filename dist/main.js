// The page runtime's command wrapper: window.invoke(cmd, args) sends a shell command through the page
// API's core.invoke and gives its response envelope.
(function () {
  'use strict';
  const api = window.__TAMRIK__;
  if (!api || window.invoke) return;
  window.invoke = (cmd, args) => api.core.invoke(cmd, args === undefined ? {} : args);
})();
