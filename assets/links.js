// Hands certain link clicks to the system opener instead of the web view: links meant for a new
// window (target _blank, or Control or Shift held) to web, mail and telephone addresses.
(() => {
  const api = window.__QOR__;
  if (!api) return;
  const invoke = api.invoke;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  // SVG links hold their attributes as animated values.
  const text = (v) => (v && typeof v === 'object' && 'baseVal' in v ? v.baseVal : v);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find(
        (n) => typeof n.nodeName === 'string' && n.nodeName.toUpperCase() === 'A');
    if (!link) return;
    const raw = text(link.href);
    if (typeof raw !== 'string' || raw === '') return;
    if (text(link.target) !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let address;
    try {
      address = new URL(raw, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.includes(address.protocol)) return;
    e.preventDefault();
    // Neither awaited nor reported: a refused opening shows nothing.
    invoke('opener:open_url', {url: address.href}).catch(() => {});
  });
})();
