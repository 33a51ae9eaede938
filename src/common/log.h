// The client's own log lines: standard output, one line each, flushed at once.
#pragma once

#include <string_view>

namespace qor {

// Writes "[qor-desktop] " + text + "\n" to standard output. Safe from any thread.
void log_line(std::string_view text);

}  // namespace qor
