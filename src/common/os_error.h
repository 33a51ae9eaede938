#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qor {

// "<the system's description> (os error N)".
std::string os_error(int err);

// Writes all of `bytes` to `fd`, through short and interrupted writes; fails with os_error.
Status write_all(int fd, std::string_view bytes);

}  // namespace qor
