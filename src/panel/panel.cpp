/*
 * Opens, moves and closes a single child web view in the main window. Each operation does its
 * shell work inside shell::on_main and looks the panel up by label there, keeping no state here.
 */
#include "panel/panel.h"

#include "common/web_address.h"
#include "url/url.h"

namespace qor::panel {

Status open(shell::Shell& shell, std::string_view address, const shell::Rect& bounds) {
  if (!is_web_address(address)) return fail(std::string(kOnlyWebAddresses));
  return shell::on_main(shell, [&](shell::Shell& sh) -> Status {
    if (!sh.has_window("main")) return fail(std::string(kNoMainWindow));
    // Parsed before the old panel is closed, so an address that fails here leaves that panel
    // showing.
    const auto parsed = url::parse(address);
    if (!parsed) return fail(parsed.error());
    // A failed close of the old panel is deliberately ignored: the new one is still attempted.
    if (sh.window_of(kPanelLabel)) (void)sh.close_webview(kPanelLabel);
    return sh.add_child_webview(
        "main", {std::string(kPanelLabel), parsed->href(), bounds});
  });
}

Status set_bounds(shell::Shell& shell, const shell::Rect& bounds) {
  return shell::on_main(shell, [&](shell::Shell& sh) -> Status {
    // No panel means nothing to move, which counts as success.
    if (!sh.window_of(kPanelLabel)) return {};
    if (auto moved = sh.set_webview_position(kPanelLabel, bounds.x, bounds.y); !moved) return moved;
    return sh.set_webview_size(kPanelLabel, bounds.w, bounds.h);
  });
}

Status close(shell::Shell& shell) {
  return shell::on_main(shell, [](shell::Shell& sh) -> Status {
    // Closing an absent panel succeeds, so repeated calls do no harm.
    if (!sh.window_of(kPanelLabel)) return {};
    return sh.close_webview(kPanelLabel);
  });
}

}  // namespace qor::panel
