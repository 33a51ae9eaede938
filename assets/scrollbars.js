// Hides the scrollbars of every page in the main window; the page still scrolls.
(() => {
  const put = () => {
    const style = document.createElement('style');
    style.setAttribute('data-qor-desktop', '1');
    style.textContent = '::-webkit-scrollbar{width:0 !important;height:0 !important}';
    const parent = document.head || document.documentElement;
    if (parent) parent.appendChild(style);
  };
  if (document.head) {
    put();
  } else {
    document.addEventListener('DOMContentLoaded', put, {once: true});
  }
})();
