// The dialog plug-in's page rule: alert() returns at once and confirm() returns a promise of the answer.
// Both show the native dialog that the window shell gives WebKit's script dialogs, a step later, so the
// page's own code is never held up by it.
(function () {
  'use strict';
  if (window !== window.top) return;
  const nativeAlert = window.alert.bind(window);
  const nativeConfirm = window.confirm.bind(window);
  window.alert = function (message) {
    const text = message === undefined ? '' : String(message);
    setTimeout(() => nativeAlert(text), 0);
  };
  window.confirm = function (message) {
    const text = message === undefined ? '' : String(message);
    return new Promise((resolve) => setTimeout(() => resolve(nativeConfirm(text)), 0));
  };
})();
