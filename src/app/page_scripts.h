// The scripts that every page of the main window runs, embedded from assets/ at build time.
#pragma once

#include <string>
#include <vector>

namespace qor::app {

// In order: hidden scrollbars, then the keyboard zoom. For the main window only, never the panel.
std::vector<std::string> main_window_scripts();

}  // namespace qor::app
