// A page's own click that asks for a new window opens nothing and leaves the page where it is.
// The engines keep the modifier keys of a click that no person made (dispatchEvent of a click with
// shiftKey) from the client, so such a click would follow its link in the window as a plain click
// does. This script, which each backend runs at the start of every document of every web view in
// the relay's world (the page's on engines without worlds), before any of the page's listeners,
// cancels it there. The person's own clicks, and a page's clicks while the person has just acted
// (transient user activation), are left to the engine and the client's new-window rules.
#pragma once

namespace qor::shell {

inline constexpr const char* kNewWindowGuard = R"JS((() => {
  const link = (node) => node.nodeType === 1 && (node.localName === 'a' || node.localName === 'area') &&
      (node.hasAttribute('href') || node.hasAttributeNS('http://www.w3.org/1999/xlink', 'href'));
  addEventListener('click', (e) => {
    if (e.isTrusted || !(e.ctrlKey || e.metaKey || e.shiftKey || e.button === 1)) return;
    const activation = navigator.userActivation;
    if (activation && activation.isActive) return;
    if (e.composedPath().some(link)) e.preventDefault();
  }, true);
})();)JS";

}  // namespace qor::shell
