#include "app/setup.h"

#include <algorithm>
#include <charconv>

#include "app/window_state.h"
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

std::string first_address(const mode::ModeConfig& mode, const config::BuiltInConfig& config) {
  if (mode.mode != "server") return std::string(config::kSettingsPageUrl);
  if (auto server = url::parse(mode.server_url); server.ok()) return server->href();
  const auto fallback = url::parse(config.default_server_url);
  return fallback.ok() ? fallback->href() : config.default_server_url;
}

shell::WindowOptions main_window_options(const config::BuiltInConfig& config,
                                         const mode::ModeConfig& mode, shell::Size size,
                                         std::vector<std::string> page_scripts) {
  return {"main",         config.identity.product_name, first_address(mode, config), size,
          kMinWindowSize, std::move(page_scripts)};
}

Status setup(shell::Shell& shell, const config::BuiltInConfig& config,
             std::vector<std::string> page_scripts, const std::function<void()>& started) {
  const mode::ModeConfig mode = mode::load_config(mode::qor_home(), config.default_server_url);
  const WindowSize size = window_size(shell.primary_monitor());
  if (size.log) log_line(*size.log);
  auto main_window = main_window_options(config, mode, size.size, std::move(page_scripts));
  main_window.placement = restorable(load_window_state(window_state_path(shell.storage_folder())),
                                     shell.screens(), kMinWindowSize);
  if (auto created = shell.create_window(main_window); !created) return created;
  if (started) started();
  return {};
}

}  // namespace qor::app
