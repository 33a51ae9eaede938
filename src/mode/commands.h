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

// Shown by the settings page as it stands.
inline constexpr std::string_view kInvalidServerUrl =
    "服务端地址无效：需要 http:// 或 https:// 开头、带主机名的地址";

nlohmann::json to_json(const ModeConfig& config);

// Whether start-up can open `address` as the server: an http or https URL with a host, read by the
// URL Standard's parser (which drops leading and trailing blanks, as start-up does).
bool openable_server_url(std::string_view address);

nlohmann::json get_mode(std::string_view home, std::string_view default_server_url);
nlohmann::json get_qor_home(std::string_view home);

// Stores the new mode and sends the main window to it. A server mode whose address start-up could
// not open is refused with kInvalidServerUrl, and nothing is stored. Main thread only.
Result<nlohmann::json> set_mode(shell::Shell& shell, std::string_view home,
                                std::string_view default_server_url, std::string_view mode,
                                const std::optional<std::string>& server_url);

// The script that sends the main window to the stored mode's page.
std::string navigation_script(const ModeConfig& config);

}  // namespace qor::mode
