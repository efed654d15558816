// Utility-class styles of the page runtime; pages built without them load this file as a no-op.
(function () {
  'use strict';
  if (document.documentElement) document.documentElement.dataset.styles = 'utility';
})();
