#include "mode/commands.h"

#include <algorithm>

#include "common/utf8.h"
#include "url/url.h"

namespace qor::mode {

using json = nlohmann::json;

json to_json(const ModeConfig& config) {
  json out = json::object();
  out["mode"] = config.mode;
  out["serverUrl"] = config.server_url;
  return out;
}

std::optional<std::string_view> server_url_refusal(std::string_view address) {
  const auto parsed = url::parse(address);
  if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
      parsed->host->empty()) {
    return kInvalidServerUrl;
  }
  // The host is serialized in ASCII; IP addresses are far shorter than either limit.
  std::string_view name = *parsed->host;
  if (name.ends_with('.')) name.remove_suffix(1);  // the root, which DNS does not count
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    if (dot - start > 63) return kHostLabelTooLong;
    start = dot + 1;
  }
  if (name.size() > 253) return kHostNameTooLong;
  return std::nullopt;
}

bool openable_server_url(std::string_view address) {
  return !server_url_refusal(address);
}

json get_mode(std::string_view home, std::string_view default_server_url) {
  return to_json(load_config(home, default_server_url));
}

json get_qor_home(std::string_view home) {
  return utf8::lossy(home);
}

std::string navigation_script(const ModeConfig& config) {
  if (config.mode == "local") return "window.location.replace('index.html');";
  return "window.location.replace(" + json(config.server_url).dump() + ");";
}

Result<json> set_mode(shell::Shell& shell, std::string_view home,
                      std::string_view default_server_url, std::string_view mode,
                      const std::optional<std::string>& server_url) {
  ModeConfig config = load_config(home, default_server_url);
  config.mode = mode == "local" ? "local" : "server";
  if (server_url && !server_url->empty()) config.server_url = *server_url;
  // Storing it would only send the next start to the default server, reported as a success.
  if (config.mode == "server") {
    if (const auto refusal = server_url_refusal(config.server_url)) {
      return fail(std::string(*refusal));
    }
  }
  if (auto written = write_config(home, config); !written) return fail(written.error());

  // While another web view (the panel) shares the main window, the window stays where it is.
  const auto window = shell.window_of("main");
  if (window) {
    const auto views = shell.webviews_in(*window);
    const bool only_main =
        std::all_of(views.begin(), views.end(), [](const std::string& v) { return v == "main"; });
    if (only_main) {
      if (auto sent = shell.eval("main", navigation_script(config)); !sent) {
        return fail(sent.error());
      }
    }
  }
  return to_json(config);
}

}  // namespace qor::mode
