// The standard `Notification` interface where the client answers the pages' notifications,
// after the page API and before the page's scripts, in place of any the engine has (WKWebView's
// own asks the app through a delegate method that is not public, and would only be refused). The
// client decides who may notify and shows the notifications as the desktop's own; a click or a
// close on the desktop comes back as the `notification` event, to the document that made the
// notification only. The client calls this function with the origins that may notify in this
// web view, so that the permission is the client's answer from the document's start. Written for
// the oldest engine the client runs on (Safari 11): no class fields, no EventTarget constructor,
// no optional catch binding, optional chaining or `finally`.
((notifying) => {
  if (!window.__QOR__) return;
  const invoke = window.__QOR__.invoke, doc = document;
  const Evt = Event, defineProperty = Object.defineProperty, later = (fn) => setTimeout(fn);
  const state = new WeakMap(), shown = new Map();
  const kinds = ['click', 'close', 'show', 'error'];
  // Read before the page's scripts could change what self.origin says.
  const origin = String(self.origin);
  let permission = origin !== 'null' && notifying.indexOf(origin) >= 0 ? 'granted' : 'denied';
  const settle = (answer) => {
    if (answer === 'granted' || answer === 'denied') permission = answer;
    return permission;
  };

  const fire = (n, type) => {
    const s = state.get(n), ev = new Evt(type);
    defineProperty(ev, 'target', {value: n});
    defineProperty(ev, 'currentTarget', {value: n});
    for (const entry of s.listeners.slice()) {
      if (entry.type !== type || entry.removed) continue;
      const fn = entry.handler ? s.on[type] : entry.fn;
      try {
        if (typeof fn === 'function') fn.call(n, ev);
        else if (fn && typeof fn.handleEvent === 'function') fn.handleEvent(ev);
      } catch (err) {
        later(() => { throw err; });
      }
    }
  };
  const ended = (n) => {
    const s = state.get(n);
    if (s.closed) return;
    s.closed = true;
    if (s.id) shown.delete(s.id);
    fire(n, 'close');
  };

  doc.addEventListener('qor-desktop-event', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (err) { return; }
    if (!m || m.event !== 'notification' || !m.payload) return;
    const n = shown.get(m.payload.id);
    if (!n) return;
    if (m.payload.type === 'click') fire(n, 'click');
    else if (m.payload.type === 'close') ended(n);
  });

  class Notification {
    constructor(title, options) {
      if (arguments.length === 0) throw new TypeError("Failed to construct 'Notification': 1 argument required");
      const o = options == null ? {} : options;
      const text = (v) => (v === undefined ? '' : String(v));
      // The icon's address as the document resolves it; none when it is no address.
      let icon = text(o.icon);
      try { icon = icon && new URL(icon, doc.baseURI).href; } catch (err) { icon = ''; }
      const s = {
        title: String(title), body: text(o.body), icon, tag: text(o.tag),
        data: o.data === undefined ? null : o.data,
        id: 0, closed: false, listeners: [], on: {},
      };
      state.set(this, s);
      invoke('notification:show', {title: s.title, body: s.body, icon: s.icon, tag: s.tag}).then((r) => {
        s.id = r.id;
        if (s.closed) {
          invoke('notification:close', {id: s.id}).catch(() => {});
          return;
        }
        shown.set(s.id, this);
        fire(this, 'show');
      }, () => {
        s.closed = true;
        fire(this, 'error');
      });
    }
    static get permission() { return permission; }
    static requestPermission(callback) {
      return invoke('notification:permission').then(settle, () => permission).then((answer) => {
        if (typeof callback === 'function') later(() => callback(answer));
        return answer;
      });
    }
    get title() { return state.get(this).title; }
    get body() { return state.get(this).body; }
    get icon() { return state.get(this).icon; }
    get tag() { return state.get(this).tag; }
    get data() { return state.get(this).data; }
    close() {
      const s = state.get(this);
      if (s.closed) return;
      // Not shown yet: it is taken off as soon as the client has shown it.
      if (s.id) invoke('notification:close', {id: s.id}).catch(() => {});
      ended(this);
    }
    addEventListener(type, fn) {
      if (!fn) return;
      const s = state.get(this);
      type = String(type);
      if (s.listeners.some((l) => !l.handler && l.type === type && l.fn === fn)) return;
      s.listeners.push({type, fn});
    }
    removeEventListener(type, fn) {
      const s = state.get(this);
      type = String(type);
      const at = s.listeners.findIndex((l) => !l.handler && l.type === type && l.fn === fn);
      if (at >= 0) s.listeners.splice(at, 1)[0].removed = true;
    }
    dispatchEvent(ev) {
      fire(this, String(ev && ev.type));
      return true;
    }
  }
  // onclick and the others: a listener of its own, in the place where it was first set.
  for (const type of kinds) {
    defineProperty(Notification.prototype, 'on' + type, {
      configurable: true,
      enumerable: true,
      get() { return state.get(this).on[type] || null; },
      set(fn) {
        const s = state.get(this);
        s.on[type] = typeof fn === 'function' ? fn : null;
        const at = s.listeners.findIndex((l) => l.handler && l.type === type);
        if (s.on[type] && at < 0) s.listeners.push({type, handler: true});
        if (!s.on[type] && at >= 0) s.listeners.splice(at, 1)[0].removed = true;
      },
    });
  }
  delete window.Notification;
  defineProperty(window, 'Notification', {value: Notification, writable: true, configurable: true});
})
