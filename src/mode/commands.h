// The mode commands: read the run mode, show the home directory, switch the mode.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "mode/mode_file.h"
#include "shell/shell.h"

namespace qor::mode {

nlohmann::json to_json(const ModeConfig& config);

nlohmann::json get_mode(std::string_view home, std::string_view default_server_url);
nlohmann::json get_qor_home(std::string_view home);

// Stores the new mode and sends the main window to it. Main thread only.
Result<nlohmann::json> set_mode(shell::Shell& shell, std::string_view home,
                                std::string_view default_server_url, std::string_view mode,
                                const std::optional<std::string>& server_url);

// The script that sends the main window to the stored mode's page.
std::string navigation_script(const ModeConfig& config);

}  // namespace qor::mode
