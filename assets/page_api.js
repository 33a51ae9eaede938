// The page API, `window.__QOR__`, at document start in the top-level frame of every web view:
// invoke(name, args) → promise of the result, rejected with the error text; listen(event,
// handler) → promise of an unlisten function, once the client accepts the subscription; the
// handler receives {event, payload}. It talks to the backend's relay only through DOM events on
// the document, so the page never touches the native message handler itself. This is the
// shell's own part; the parts after it (the updater's) add their members to the same object, and
// no member can be replaced once it is there.
(() => {
  const parse = JSON.parse, stringify = JSON.stringify, doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent, Evt = CustomEvent;
  const pending = new Map(), handlers = new Map();
  let next = 0;
  doc.addEventListener('qor-desktop-reply', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const cut = d.indexOf('\n');
    const id = Number(d.slice(0, cut)), call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const r = parse(d.slice(cut + 1));
    if (r.ok) call.resolve(r.value); else call.reject(r.error);
  });
  doc.addEventListener('qor-desktop-event', (e) => {
    if (typeof e.detail !== 'string') return;
    const m = parse(e.detail), set = handlers.get(m.event);
    if (set) for (const h of [...set]) { try { h({event: m.event, payload: m.payload}); } catch (err) { setTimeout(() => { throw err; }); } }
  });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let text;
    try { text = args === undefined ? '' : stringify(args); } catch (err) { reject(String(err)); return; }
    const id = ++next;
    pending.set(id, {resolve, reject});
    dispatch.call(doc, new Evt('qor-desktop-invoke', {detail: stringify({id, name: String(name), args: text === undefined ? '' : text})}));
  });
  const listen = (event, handler) => {
    event = String(event);
    // Listening before the answer: the client may hand over an event it already sent with it.
    let set = handlers.get(event);
    if (!set) handlers.set(event, set = new Set());
    const own = (m) => handler(m);
    set.add(own);
    const unlisten = () => { set.delete(own); };
    return invoke('event:subscribe', {event}).then(() => unlisten, (err) => { unlisten(); throw err; });
  };
  const api = {};
  Object.defineProperties(api, {invoke: {value: invoke, enumerable: true},
                                listen: {value: listen, enumerable: true}});
  Object.defineProperty(window, '__QOR__', {value: api});
})();
