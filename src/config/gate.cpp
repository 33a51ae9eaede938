#include "config/gate.h"

#include <algorithm>
#include <array>

#include "url/url.h"

namespace qor::config {

bool is_service_command(std::string_view name) {
  // The shell's services (the pages' notifications among them), the system opener and the
  // updater.
  static constexpr std::array<std::string_view, 12> kServices = {
      "app",  "event",   "image",  "menu",   "path",    "resources",
      "tray", "webview", "window", "opener", "updater", "notification"};
  const auto colon = name.find(':');
  return colon != std::string_view::npos &&
         std::find(kServices.begin(), kServices.end(), name.substr(0, colon)) != kServices.end();
}

bool own_pages_only(std::string_view name) {
  return name == "open_log_folder";
}

bool gate(const AccessRules& rules, std::string_view name, const CallingPage& page) {
  // Whatever it shows, a web view laid over a window (the panel) holds a server page.
  if (page.webview != page.window) return false;
  const bool service = is_service_command(name);
  // The client defines no rules for its own commands, so its own pages need none.
  if (!service && page.origin == kLocalOrigin) return true;
  if (service && name != kEventSubscribe) return false;
  if (own_pages_only(name)) return false;
  // An opaque origin ("null") is never granted.
  return page.origin != "null" &&
         std::find(rules.granted_origins.begin(), rules.granted_origins.end(), page.origin) !=
             rules.granted_origins.end();
}

Result<std::string> grantable_origin(std::string_view text) {
  const auto u = url::parse(text);
  if (!u.ok() || (u->scheme != "https" && u->scheme != "http") || u->origin() == "null") {
    return fail("access grant is not an https origin: " + std::string(text));
  }
  if (u->scheme == "http") {
    const std::string host = u->host.value_or("");
    // The parser writes an IPv4 host as four numbers; "127.example" is a domain.
    const bool loopback_v4 =
        host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
    if (host != "localhost" && host != "[::1]" && !loopback_v4) {
      return fail("access grant " + std::string(text) +
                  " is plain http on a host other than loopback: whoever is on the network path "
                  "to it could put script into the page and call every granted command; grant "
                  "its https origin");
    }
  }
  return u->origin();
}

}  // namespace qor::config
