// The URL opener plug-in's page rule: a plain primary click on an http(s), mailto or tel link that opens
// a new browsing context (target "_blank", or Ctrl/Shift held) goes to the desktop's handler instead.
(function () {
  'use strict';
  if (window !== window.top) return;
  const internals = window.__TAMRIK_INTERNALS__;
  if (!internals) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Element && node.tagName === 'A' && node.href);
    if (!link) return;
    let url;
    try { url = new URL(link.href); } catch (e) { return; }
    if (!schemes.includes(url.protocol)) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    internals.invoke('plugin:opener|open_url', { url: url.href }).catch((e) => console.error(e));
  });
})();
