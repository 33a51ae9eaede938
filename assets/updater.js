// The updater's part of the page API, `window.__QOR__.updater`, after the shell's own part: the
// updater's own operations, each check(args), download(args), install(args) and
// downloadAndInstall(args) a promise of the updater's answer, rejected with the error text; `args`
// (an object, {} when left out) goes with the call as it is. The client's access rules grant these
// operations to no page, whatever page it is: every call is refused, and a page reaches updates
// only through the client's own check_update. Written for the oldest engine the client runs on.
(() => {
  const api = window.__QOR__;
  if (!api || typeof api.invoke !== 'function' || 'updater' in api) return;
  const invoke = api.invoke;
  const operation = (name) => (args) => invoke('updater:' + name, args === undefined ? {} : args);
  Object.defineProperty(api, 'updater', {
    value: Object.freeze({
      check: operation('check'),
      download: operation('download'),
      install: operation('install'),
      downloadAndInstall: operation('download_and_install'),
    }),
    enumerable: true,
  });
})();
