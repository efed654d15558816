// Adds notification to the page API object: permission, sending, action types, pending and active
// notifications, channels and listeners.
(function () {
  'use strict';
  const api = window.__TAMRIK__;
  if (!api || api.notification) return;
  const call = (command, args) => api.core.invoke('plugin:notification|' + command, args);

  const Importance = Object.freeze({ None: 0, Min: 1, Low: 2, Default: 3, High: 4 });
  const Visibility = Object.freeze({ Secret: -1, Private: 0, Public: 1 });

  async function isPermissionGranted() {
    if (window.Notification && window.Notification.permission !== 'default') {
      return window.Notification.permission === 'granted';
    }
    return call('is_permission_granted');
  }
  async function requestPermission() { return call('request_permission'); }
  function sendNotification(options) {
    const value = typeof options === 'string' ? { title: options } : options;
    return call('notify', { options: value });
  }
  async function onEvent(event, handler) {
    const channel = new api.core.Channel(handler);
    await call('register_listener', { event, handler: channel });
    return { unregister: () => call('remove_listener', { event, channelId: channel.id }) };
  }

  Object.defineProperty(api, 'notification', {
    value: Object.freeze({
      Importance,
      Visibility,
      isPermissionGranted,
      requestPermission,
      checkPermissions: () => call('check_permissions'),
      permissionState: () => call('permission_state'),
      sendNotification,
      show: (options) => call('show', { options }),
      batch: (notifications) => call('batch', { notifications }),
      registerActionTypes: (types) => call('register_action_types', { types }),
      pending: () => call('get_pending'),
      cancel: (notifications) => call('cancel', { notifications }),
      cancelAll: () => call('cancel'),
      active: () => call('get_active'),
      removeActive: (notifications) => call('remove_active', { notifications }),
      removeAllActive: () => call('remove_active'),
      createChannel: (channel) => call('create_channel', Object.assign({}, channel)),
      removeChannel: (id) => call('delete_channel', { id }),
      channels: () => call('list_channels'),
      onNotificationReceived: (handler) => onEvent('notification', handler),
      onAction: (handler) => onEvent('actionPerformed', handler),
    }),
    enumerable: true,
  });
})();
