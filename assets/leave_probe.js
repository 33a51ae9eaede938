// Asks the page whether it may be left: its beforeunload handlers run as they would on leaving,
// and the value of this script is whether any of them asked to stay. Evaluated by the backends
// that have no engine call for it; written for the oldest engine the client runs on.
(function () {
  var event = null;
  try {
    event = document.createEvent('BeforeUnloadEvent');
    event.initEvent('beforeunload', false, true);
  } catch (e) {
    event = null;
  }
  if (event) {
    window.dispatchEvent(event);
    return event.defaultPrevented ||
        (typeof event.returnValue === 'string' && event.returnValue !== '');
  }
  // No such event on this engine: a plain cancelable one for the listeners, whose returnValue
  // (only a flag on a plain event) keeps the text a listener sets, and the legacy handler called
  // apart, since only the real event would carry its return value.
  var legacy = window.onbeforeunload;
  var plain = new Event('beforeunload', {cancelable: true});
  var text = '';
  var said;
  Object.defineProperty(plain, 'returnValue', {
    get: function () { return text; },
    set: function (value) { text = String(value); }
  });
  window.onbeforeunload = null;
  try {
    window.dispatchEvent(plain);
    if (typeof legacy === 'function') said = legacy.call(window, plain);
  } finally {
    window.onbeforeunload = legacy;
  }
  return plain.defaultPrevented || text !== '' || (said !== undefined && said !== null);
})();
