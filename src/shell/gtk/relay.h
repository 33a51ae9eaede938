// The backend's half of the command bridge, injected at document start into the top-level frame of
// every web view, in an isolated script world that alone can reach the native message handler.
// The page API (assets/page_api.js) runs in the page's own world; the two talk through DOM events
// on the document, the one thing both worlds share. The page's scripts thus never see the handler,
// and an iframe, whose document is another one, cannot reach the relay.
#pragma once

namespace qor::shell::gtk {

inline constexpr const char* kBridgeWorld = "qor-bridge";
inline constexpr const char* kMessageHandler = "qor";

// The relay. Calls wait for the document's token, which the client hands to each committed
// document; a call carrying another document's token is refused natively.
inline constexpr const char* kRelayScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.qor;
  // The document's security origin as the engine has set it ("null" when sandboxed); this world's
  // view of it is out of the page's reach.
  const origin = String(self.origin);
  let token = typeof globalThis.__qorToken === 'string' ? globalThis.__qorToken : null;
  let queue = [];
  const reply = (id, text) => document.dispatchEvent(new CustomEvent('qor-desktop-reply', {detail: id + '\n' + text}));
  // One text, split natively (shell/shell.h has its shape). A lone surrogate would cut it short
  // on its way to native code; replaced, it keeps the name's length, and the line break after the
  // name keeps the name's last half of a pair from pairing with the arguments' first.
  const send = (m) => handler.postMessage((token + '\n' + origin + '\n' + m.name.length + '\n' + m.name + '\n' + m.args).toWellFormed()).then(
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
