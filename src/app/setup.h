// The set-up step: the main window, its first address and its size.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "mode/mode_file.h"
#include "shell/shell.h"

namespace qor::app {

inline constexpr shell::Size kDefaultWindowSize{1280, 840};
inline constexpr shell::Size kMinWindowSize{960, 640};

// Shortest text that reads back as the same double, without exponent ("1280",
// "1177.6000000000001").
std::string shortest_number(double value);

struct WindowSize {
  shell::Size size;
  std::optional<std::string> log;  // the line about screen and window, when a monitor is known
};

WindowSize window_size(const std::optional<shell::Monitor>& monitor);

// The server address in server mode (the default one when it does not parse), else the settings
// page.
std::string first_address(const mode::ModeConfig& mode, const config::BuiltInConfig& config);

shell::WindowOptions main_window_options(const config::BuiltInConfig& config,
                                         const mode::ModeConfig& mode, shell::Size size,
                                         std::vector<std::string> page_scripts);

// Reads the run mode, creates the main window, then calls `started` (the update activities).
Status setup(shell::Shell& shell, const config::BuiltInConfig& config,
             std::vector<std::string> page_scripts, const std::function<void()>& started);

}  // namespace qor::app
