// The main window as it was left: where it was and how it was shown, kept in a small file beside
// the web views' storage (not in the run-mode file) and given back at the next start when it still
// fits on a screen that is there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

namespace qor::app {

inline constexpr std::string_view kWindowStateFile = "window-state.json";
// Larger than any record the client writes; a larger file is not read.
inline constexpr std::size_t kMaxWindowStateBytes = 4096;

std::string window_state_path(std::string_view storage_folder);

// The record: {"x", "y", "width", "height": numbers, "maximized", "fullscreen": booleans}.
std::string window_state_text(const shell::WindowState& state);
Result<shell::WindowState> parse_window_state(std::string_view text);

// The stored state; nothing when there is none, or when the file is unusable (with a log line).
std::optional<shell::WindowState> load_window_state(const std::string& path);
// Writes a temporary file beside `path` and renames it into place.
Status save_window_state(const std::string& path, const shell::WindowState& state);

// What to show the window as: the stored state when its frame, at least `min_size`, lies whole
// (title bar and borders included) in the work area of one of `screens`; nothing otherwise (the
// window is then sized from the monitor and centred).
std::optional<shell::WindowState> restorable(const std::optional<shell::WindowState>& stored,
                                             const std::vector<shell::WorkArea>& screens,
                                             shell::Size min_size);

}  // namespace qor::app
