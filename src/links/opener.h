// Hands addresses to the system's default handler.
#pragma once

#include <string_view>

#include "common/result.h"

namespace qor::links {

// Opens `address` with the system opener (xdg-open here, /usr/bin/open on macOS), without a
// shell, and waits for it to exit.
Status open_with_system(std::string_view address);

// The open_external command: web addresses only, handed over exactly as received.
Status open_external(std::string_view address);

// Whether an address a page wants in a new window goes to the system opener instead: web, mail
// and telephone addresses (as the engine resolved them, so the scheme is in lower case).
bool opens_outside(std::string_view address);

// The person asked for an address outside the client (a new window, a mail or telephone link):
// the system opener gets it, or a log line says why not. Waits for the opener, so it runs off the
// main thread.
void open_outside(std::string_view address);

}  // namespace qor::links
