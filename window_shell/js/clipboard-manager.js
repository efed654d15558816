// Adds clipboardManager to the page API object: clipboard text, HTML and images.
(function () {
  'use strict';
  const api = window.__TAMRIK__;
  if (!api || api.clipboardManager) return;
  const call = (command, args) => api.core.invoke('plugin:clipboard-manager|' + command, args);
  const bytes = (data) => (data instanceof ArrayBuffer ? Array.from(new Uint8Array(data))
    : ArrayBuffer.isView(data) ? Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength)) : data);
  Object.defineProperty(api, 'clipboardManager', {
    value: Object.freeze({
      writeText: (text, options) => call('write_text', { data: { plainText: { label: options && options.label, text } } }),
      readText: () => call('read_text'),
      writeHtml: (html, altText) => call('write_html', { data: { html: { html, altText } } }),
      writeImage: (image) => call('write_image', {
        data: { image: typeof image === 'number' ? image : (image && image.rid !== undefined ? image.rid : bytes(image)) },
      }),
      readImage: async () => new api.image.Image(await call('read_image')),
      clear: () => call('clear'),
    }),
    enumerable: true,
  });
})();
