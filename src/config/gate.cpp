#include "config/gate.h"

#include <algorithm>

#include "url/url.h"

namespace qor::config {

bool is_service_command(std::string_view name) {
  return name.find(':') != std::string_view::npos;
}

bool is_local_page(std::string_view page_url) {
  const auto u = url::parse(page_url);
  // Compared as parsed: a prefix test would take qor://localhost.evil or qor://localhost@x.
  return u.ok() && u->scheme == "qor" && u->host == "localhost" && !u->port &&
         u->username.empty() && u->password.empty();
}

namespace {

bool granted_origin(const AccessRules& rules, std::string_view page_url) {
  if (rules.granted_origins.empty()) return false;
  const auto u = url::parse(page_url);
  if (!u.ok()) return false;
  const std::string origin = u->origin();
  return origin != "null" && std::find(rules.granted_origins.begin(), rules.granted_origins.end(),
                                       origin) != rules.granted_origins.end();
}

}  // namespace

bool gate(const AccessRules& rules, std::string_view name, std::string_view page_url) {
  // Granted to every page, so that the link script's openings happen; the command itself admits
  // only web, mail and telephone addresses.
  if (name == kOpenerOpenUrl) return true;
  const bool service = is_service_command(name);
  // The client defines no rules for its own commands, so its own pages need none.
  if (!service && is_local_page(page_url)) return true;
  return (!service || name == kEventSubscribe) && granted_origin(rules, page_url);
}

}  // namespace qor::config
