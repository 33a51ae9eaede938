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

}  // namespace qor::links
