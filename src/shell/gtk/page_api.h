// The page-side halves of the command bridge, injected at document start into the top-level frame
// of every web view. Two scripts in two script worlds: the page API in the page's own world, and
// the relay in an isolated world that alone can reach the native message handler. The two talk
// through DOM events on the document, the one thing both worlds share; the page's scripts thus
// never see the handler, and an iframe, whose document is another one, cannot reach the relay.
#pragma once

namespace qor::shell::gtk {

inline constexpr const char* kBridgeWorld = "qor-bridge";
inline constexpr const char* kMessageHandler = "qor";

// `window.__QOR__`: invoke(name, args) → promise of the result, rejected with the error text;
// listen(event, handler) → promise of an unlisten function, once the client accepts the
// subscription; handler receives {event, payload}.
inline constexpr const char* kPageApiScript = R"JS((() => {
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
    return invoke('event:subscribe', {event}).then(() => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, set = new Set());
      set.add(handler);
      return () => { set.delete(handler); };
    });
  };
  Object.defineProperty(window, '__QOR__', {value: Object.freeze({invoke, listen})});
})();)JS";

// The relay. Calls wait for the document's token, which the client hands to each committed
// document; a call carrying another document's token is refused natively.
inline constexpr const char* kRelayScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.qor;
  let token = typeof globalThis.__qorToken === 'string' ? globalThis.__qorToken : null;
  let queue = [];
  const reply = (id, text) => document.dispatchEvent(new CustomEvent('qor-desktop-reply', {detail: id + '\n' + text}));
  // A lone surrogate would cut the text short on its way to native code, and a cut name could
  // be another command's name.
  const send = (m) => handler.postMessage({token, name: m.name.toWellFormed(), args: m.args.toWellFormed()}).then(
      (text) => reply(m.id, text),
      (err) => reply(m.id, JSON.stringify({ok: false, error: String(err && err.message || err)})));
  globalThis.__qorSetToken = (t) => {
    token = t;
    const q = queue;
    queue = [];
    q.forEach(send);
  };
  document.addEventListener('qor-desktop-invoke', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch { return; }
    if (m === null || typeof m !== 'object' || typeof m.id !== 'number') return;
    if (typeof m.name !== 'string' || typeof m.args !== 'string') {
      reply(m.id, JSON.stringify({ok: false, error: 'invalid call: the name and the arguments must be text'}));
      return;
    }
    if (token === null) queue.push(m); else send(m);
  });
  globalThis.__qorDeliver = (t, event, payload) => {
    if (t !== token) return;
    document.dispatchEvent(new CustomEvent('qor-desktop-event', {detail: JSON.stringify({event, payload: JSON.parse(payload)})}));
  };
})();)JS";

}  // namespace qor::shell::gtk
