// Find in page: a small field over the window's page. Ctrl+F opens it when the page leaves the key
// alone, Enter and Shift+Enter go to the next and previous match, Esc closes it and hands the
// keyboard back to the page. The field says which match is chosen, of how many ("3 / 300"), and
// the page shows the chosen one in a strong colour while the field is open.
#pragma once

#include <optional>
#include <string>

#include "shell/gtk/gtk_backend.h"

namespace qor::shell::gtk {

// Opens the field over `window` searching `view`, or gives it the keyboard again when it is open.
void open_find_bar(NativeWindowRef& window, WebKitWebView* view);

// Ctrl+F on `window` opens the field, once the page has had the key and left it alone.
void watch_find_key(NativeWindowRef& window);

// What the field shows while it is open: the text looked for and the count.
struct FindBarState {
  std::string text;
  std::string count;
};
std::optional<FindBarState> find_bar_state(const NativeWindowRef& window);

}  // namespace qor::shell::gtk
