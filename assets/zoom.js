// A zoom factor per origin that the keyboard changes, kept in the page's local storage so that it
// survives reloads and restarts. The stored value is the only source of truth.
(() => {
  const key = 'qor-desktop-zoom';
  const read = () => {
    try {
      const z = parseFloat(localStorage.getItem(key));
      return z > 0 ? z : 1;
    } catch (e) {
      return 1;
    }
  };
  const apply = (z) => {
    z = Math.min(Math.max(Math.round(z * 100) / 100, 0.5), 2);
    const root = document.documentElement;
    if (!root) return;
    root.style.zoom = String(z);
    try {
      localStorage.setItem(key, String(z));
    } catch (e) {
      // A factor that cannot be remembered still applies to this document.
    }
  };
  if (document.documentElement) {
    apply(read());
  } else {
    document.addEventListener('DOMContentLoaded', () => apply(read()), {once: true});
  }
  // Capture phase, before the page's own handlers, which still receive the key afterwards.
  window.addEventListener('keydown', (e) => {
    if (!e.metaKey && !e.ctrlKey) return;
    let z;
    if (e.key === '=' || e.key === '+') z = read() + 0.1;
    else if (e.key === '-' || e.key === '_') z = read() - 0.1;
    else if (e.key === '0') z = 1;
    else return;
    e.preventDefault();
    apply(z);
  }, true);
})();
