// The panel: a second web view laid over a rectangle of the main window. The shell's registry
// (label `qor-panel`) is the only record of it. Callable from any thread.
#pragma once

#include <string_view>

#include "common/result.h"
#include "shell/shell.h"

namespace qor::panel {

inline constexpr std::string_view kPanelLabel = "qor-panel";
inline constexpr std::string_view kNoMainWindow = "主窗口不存在";

Status open(shell::Shell& shell, std::string_view url, const shell::Rect& bounds);
Status set_bounds(shell::Shell& shell, const shell::Rect& bounds);
Status close(shell::Shell& shell);

}  // namespace qor::panel
