#pragma once

#include <string>

namespace qor {

// "<the system's description> (os error N)".
std::string os_error(int err);

}  // namespace qor
