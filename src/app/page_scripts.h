// The scripts that pages run besides the shell's own, embedded from assets/ at build time.
#pragma once

#include <string>
#include <vector>

namespace qor::app {

// In order: hidden scrollbars, then the keyboard zoom. For the main window only, never the panel.
std::vector<std::string> main_window_scripts();

// In every web view, the main window's and the panel's, right after the shell's part of the page
// API: the updater's part of it.
std::vector<std::string> webview_scripts();

}  // namespace qor::app
