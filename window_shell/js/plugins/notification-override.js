// The notification plug-in's page rule: window.Notification sends desktop notifications through the
// plug-in; its permission starts as "default" and takes the plug-in's answer once the page has loaded.
(function () {
  'use strict';
  if (window !== window.top) return;
  const internals = window.__TAMRIK_INTERNALS__;
  if (!internals) return;
  const call = (command, args) => internals.invoke('plugin:notification|' + command, args);
  let permission = 'default';
  const answer = (granted) => (granted === true ? 'granted' : granted === false ? 'denied' : 'default');

  function Notification(title, options) {
    if (!new.target) throw new TypeError("Failed to construct 'Notification': use the 'new' operator");
    const o = Object.assign({}, options);
    Object.defineProperty(this, 'title', { value: String(title), enumerable: true });
    Object.defineProperty(this, 'body', { value: o.body === undefined ? '' : String(o.body), enumerable: true });
    call('notify', { options: Object.assign({}, o, { title: String(title) }) }).catch(() => {});
  }
  Notification.requestPermission = function (callback) {
    return call('request_permission').then((state) => {
      permission = state === 'granted' || state === 'denied' ? state : 'default';
      if (typeof callback === 'function') callback(permission);
      return permission;
    });
  };
  Object.defineProperty(Notification, 'permission', { enumerable: true, get: () => permission });
  Object.defineProperty(window, 'Notification', { value: Notification, writable: false, configurable: false });

  function refresh() {
    call('is_permission_granted').then((granted) => { permission = answer(granted); }, () => {});
  }
  if (document.readyState === 'loading') window.addEventListener('DOMContentLoaded', refresh, { once: true });
  else refresh();
})();
