#include "config/config.h"

#include "build_settings.h"
#include "url/url.h"

namespace qor::assets {
std::string_view index_html();
}

namespace qor::config {

std::optional<std::string_view> BuiltInConfig::asset(std::string_view path) const {
  if (path == "/index.html") return assets::index_html();
  return std::nullopt;
}

BuildSettings this_build() {
  return {build::kVersion, build::kDefaultServerUrl, build::kUpdateHost, build::kUpdatePublicKey,
          build::kAccessGrants};
}

Result<BuiltInConfig> make_config(const BuildSettings& settings) {
  BuiltInConfig config;
  config.identity = {"Tessaloom 小橼", "cn.vemora.qor.desktop", settings.version};

  const auto server = url::parse(settings.default_server_url);
  if (!server.ok() || server->scheme != "http") {
    return fail("default server address is not an http URL: " + settings.default_server_url);
  }
  config.default_server_url = settings.default_server_url;

  if (!settings.update_host.empty()) {
    config.updater.endpoints.push_back("http://" + settings.update_host + "/releases/latest.json");
  }
  config.updater.public_key = settings.update_public_key;

  std::string_view grants = settings.access_grants;
  while (!grants.empty()) {
    const auto end = grants.find(';');
    const auto item = grants.substr(0, end);
    grants = end == std::string_view::npos ? std::string_view{} : grants.substr(end + 1);
    if (item.empty()) continue;
    const auto origin = url::parse(item);
    // An opaque origin would match nothing; refuse it at start-up rather than grant silently.
    if (!origin.ok() || origin->origin() == "null") {
      return fail("access grant is not an http(s) origin: " + std::string(item));
    }
    config.access.granted_origins.push_back(origin->origin());
  }
  return config;
}

}  // namespace qor::config
