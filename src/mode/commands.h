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

// Host names that no name server could answer: DNS holds 63 octets per label and 253 in all,
// counted after the international domain name is encoded ("xn--...").
inline constexpr std::string_view kHostLabelTooLong =
    "服务端地址无效：主机名的每一段最多 63 个字符（中文等按编码后的长度计）";
inline constexpr std::string_view kHostNameTooLong =
    "服务端地址无效：主机名最多 253 个字符（中文等按编码后的长度计）";

nlohmann::json to_json(const ModeConfig& config);

// Why start-up could not open `address` as the server (kInvalidServerUrl, kHostLabelTooLong,
// kHostNameTooLong), or nothing when it can: an http or https URL with a host that DNS allows, read
// by the URL Standard's parser (which drops leading and trailing blanks, as start-up does).
std::optional<std::string_view> server_url_refusal(std::string_view address);
bool openable_server_url(std::string_view address);

nlohmann::json get_mode(std::string_view home, std::string_view default_server_url);
nlohmann::json get_qor_home(std::string_view home);

// Stores the new mode and sends the main window to it. A server mode whose address start-up could
// not open is refused with server_url_refusal's text, and nothing is stored. Main thread only.
Result<nlohmann::json> set_mode(shell::Shell& shell, std::string_view home,
                                std::string_view default_server_url, std::string_view mode,
                                const std::optional<std::string>& server_url);

// The script that sends the main window to the stored mode's page.
std::string navigation_script(const ModeConfig& config);

}  // namespace qor::mode
