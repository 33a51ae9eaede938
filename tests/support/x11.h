// The X display as a window manager speaks to it. Apart from the rest of the test support: Xlib's
// macros (None, Bool) clash with GoogleTest's names.
#pragma once

#include <string>

namespace qor::test {

// Asks `window` to close as a window manager's close button does (WM_DELETE_WINDOW); false when
// the display cannot be opened.
bool send_delete_window(const std::string& display, unsigned long window);

}  // namespace qor::test
