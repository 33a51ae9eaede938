/*
 * Turns build-time constants into the configuration the client runs with. this_build gathers the
 * raw settings, and make_config checks them and derives the final values, so a bad default address
 * or grant yields an error instead of a configuration. The embedded pages are looked up by exact
 * path.
 */
#include "config/config.h"

#include <cstdlib>

#include "build_settings.h"
#include "common/assets.h"
#include "config/gate.h"
#include "url/url.h"

namespace qor::config {

std::optional<std::string_view> BuiltInConfig::asset(std::string_view path) const {
  if (path == "/index.html") return assets::index_html();
  if (path == "/failed.html") return assets::failed_html();
  return std::nullopt;
}

BuildSettings this_build() {
  // Filled by position, so the order must match the members of BuildSettings; swapping two
  // neighbouring strings would still compile. The load timeout and check interval keep their
  // defaults here.
  BuildSettings settings{build::kVersion,      build::kDefaultServerUrl,
                         build::kUpdateHost,   build::kUpdatePublicKey,
                         build::kAccessGrants, build::kAcceptUnversionedPackages};
  settings.package_limit_bytes = build::kUpdateMaxBytes;
  settings.download_deadline = std::chrono::seconds(build::kUpdateDeadlineSeconds);
#ifdef QOR_TEST_HOOKS
  // End-to-end tests serve on ports chosen at run time, so test builds take these from the
  // environment. Release builds never read them.
  const auto take = [](const char* name, std::string& into) {
    // An unset variable keeps the built-in value, while one set to nothing replaces it with an
    // empty string.
    if (const char* value = std::getenv(name)) into = value;
  };
  take("QOR_TEST_VERSION", settings.version);
  take("QOR_TEST_DEFAULT_SERVER_URL", settings.default_server_url);
  take("QOR_TEST_UPDATE_HOST", settings.update_host);
  take("QOR_TEST_UPDATE_PUBLIC_KEY", settings.update_public_key);
  take("QOR_TEST_ACCESS_GRANTS", settings.access_grants);
  std::string timeout;
  take("QOR_TEST_LOAD_TIMEOUT_MS", timeout);
  if (!timeout.empty())
    settings.load_timeout = std::chrono::milliseconds(std::atoll(timeout.c_str()));
  // Small limits let a test see an endless or dripping package answer end in seconds.
  std::string limit;
  take("QOR_TEST_UPDATE_MAX_BYTES", limit);
  if (!limit.empty()) settings.package_limit_bytes = std::strtoull(limit.c_str(), nullptr, 10);
  std::string deadline;
  take("QOR_TEST_UPDATE_DEADLINE_SECONDS", deadline);
  if (!deadline.empty())
    settings.download_deadline = std::chrono::seconds(std::atoll(deadline.c_str()));
  // The periodic update check, seconds apart rather than half an hour, for a test to see one.
  std::string interval;
  take("QOR_TEST_CHECK_INTERVAL_MS", interval);
  if (!interval.empty())
    settings.check_interval = std::chrono::milliseconds(std::atoll(interval.c_str()));
#endif
  return settings;
}

Result<BuiltInConfig> make_config(const BuildSettings& settings) {
  BuiltInConfig config;
  config.identity = {std::string(kProductName), std::string(kIdentifier), settings.version,
                     std::string(kPackageName), "Tessaloom 小橼桌面端"};

  // The parse result is tested before the scheme is read, since a failed parse has no URL to look
  // at.
  const auto server = url::parse(settings.default_server_url);
  if (!server.ok() || server->scheme != "http") {
    return fail("default server address is not an http URL: " + settings.default_server_url);
  }
  config.default_server_url = settings.default_server_url;
  config.load_timeout = settings.load_timeout;
  config.check_interval = settings.check_interval;

  // Without an update host the endpoint list stays empty, rather than holding an address with no
  // host in it.
  if (!settings.update_host.empty()) {
    config.updater.endpoints.push_back("http://" + settings.update_host + "/releases/latest.json");
  }
  config.updater.public_key = settings.update_public_key;
  config.updater.accept_unversioned_packages = settings.accept_unversioned_packages;
  config.updater.package_limit_bytes = settings.package_limit_bytes;
  config.updater.download_deadline = settings.download_deadline;

  // A view that shrinks from the front as items are taken; it borrows from settings, which
  // outlives the loop.
  std::string_view grants = settings.access_grants;
  while (!grants.empty()) {
    const auto end = grants.find(';');
    const auto item = grants.substr(0, end);
    // After the last item there is no ';', so substr above took the whole rest and grants must be
    // emptied here to end the loop.
    grants = end == std::string_view::npos ? std::string_view{} : grants.substr(end + 1);
    // Doubled or trailing separators are harmless: "a;;b;" yields just a and b.
    if (item.empty()) continue;
    // The serialized origin is stored, not the text as written, because the gate compares it for
    // equality with the calling page's origin. One unacceptable grant fails the whole
    // configuration.
    auto origin = grantable_origin(item);
    if (!origin) return fail(origin.error());
    config.access.granted_origins.push_back(std::move(*origin));
  }
  return config;
}

}  // namespace qor::config
