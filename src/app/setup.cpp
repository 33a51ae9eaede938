#include "app/setup.h"

#include <algorithm>
#include <charconv>

#include "common/log.h"
#include "mode/home.h"
#include "url/url.h"

namespace qor::app {

std::string shortest_number(double value) {
  char buf[512];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(value);
  return std::string(buf, end);
}

WindowSize window_size(const std::optional<shell::Monitor>& monitor) {
  if (!monitor) return {kDefaultWindowSize, std::nullopt};
  const double screen_w = monitor->width / monitor->scale;
  const double screen_h = monitor->height / monitor->scale;
  // Lower bound first, then the upper one.
  const double w =
      std::min(std::max(screen_w * 0.92, kMinWindowSize.width), kDefaultWindowSize.width);
  const double h =
      std::min(std::max(screen_h * 0.92, kMinWindowSize.height), kDefaultWindowSize.height);
  return {{w, h},
          "屏幕 " + shortest_number(screen_w) + "x" + shortest_number(screen_h) + " → 窗口 " +
              shortest_number(w) + "x" + shortest_number(h)};
}

FirstAddress first_address(const mode::ModeConfig& mode, const config::BuiltInConfig& config) {
  if (mode.mode != "server") return {std::string(config::kSettingsPageUrl), std::nullopt};
  const auto server = url::parse(mode.server_url);
  if (server.ok()) return {server->href(), std::nullopt};
  const auto fallback = url::parse(config.default_server_url);
  return {fallback.ok() ? fallback->href() : config.default_server_url, server.error()};
}

shell::WindowOptions main_window_options(const config::BuiltInConfig& config,
                                         const std::string& address, shell::Size size,
                                         std::vector<std::string> page_scripts) {
  return {"main",         config.identity.product_name, address, size,
          kMinWindowSize, std::move(page_scripts)};
}

Status setup(shell::Shell& shell, const config::BuiltInConfig& config,
             std::vector<std::string> page_scripts, const std::function<void()>& started) {
  const auto loaded = mode::read_config(mode::qor_home(), config.default_server_url);
  const auto first = first_address(loaded.config, config);
  // Otherwise the failure page would name the built-in server with no word of what was stored.
  if (loaded.unusable) {
    log_line(std::string(kUnusableFile) + "（" + *loaded.unusable + "）" +
             std::string(kFallbackTo) + first.address);
  } else if (first.fallback) {
    log_line(std::string(kUnusableAddress) + "（" + *first.fallback + "）" +
             std::string(kFallbackTo) + first.address);
  }
  const WindowSize size = window_size(shell.primary_monitor());
  if (size.log) log_line(*size.log);
  const auto main_window =
      main_window_options(config, first.address, size.size, std::move(page_scripts));
  if (auto created = shell.create_window(main_window); !created) return created;
  if (started) started();
  return {};
}

}  // namespace qor::app
