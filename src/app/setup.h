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

// 92 % of the monitor, from 960 x 640 up to 1280 x 840, and then no larger than `room`, the inner
// size the screen's work area leaves a window (window_fit.h): a screen too small for the minimum
// still shows the whole window.
WindowSize window_size(const std::optional<shell::Monitor>& monitor,
                       const std::optional<shell::Size>& room = std::nullopt);

// The log line when start-up opens the built-in server address in place of what was stored:
// what could not be used, then why in brackets, then kFallbackTo and the address.
inline constexpr std::string_view kUnusableFile = "运行模式文件无法使用";
inline constexpr std::string_view kUnusableAddress = "保存的服务器地址无法解析";
inline constexpr std::string_view kFallbackTo = "，改用内置服务器地址 ";

struct FirstAddress {
  std::string address;
  // The URL parser's reason when the stored server address gave way to the built-in one.
  std::optional<std::string> fallback;
};

// The server address in server mode (the default one when it does not parse), else the settings
// page.
FirstAddress first_address(const mode::ModeConfig& mode, const config::BuiltInConfig& config);

// The workspace's address as the run-mode file says now: what start-up would open in server mode;
// none in any other mode.
std::optional<std::string> workspace_address(const config::BuiltInConfig& config);

shell::WindowOptions main_window_options(const config::BuiltInConfig& config,
                                         const std::string& address, shell::Size size,
                                         std::vector<std::string> page_scripts);

// Reads the run mode, creates the main window, then calls `started` (the update activities). A
// line tells when the stored run mode could not be used and the built-in address stands in.
Status setup(shell::Shell& shell, const config::BuiltInConfig& config,
             std::vector<std::string> page_scripts, const std::function<void()>& started);

}  // namespace qor::app
