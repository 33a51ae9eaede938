// The built-in configuration: everything fixed when the client is built. Built once at start-up,
// read by all, never changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qor::config {

// Who the client is. The Linux packaging files carry the same (the top-level CMakeLists.txt).
inline constexpr std::string_view kProductName = "Tessaloom 小橼";
inline constexpr std::string_view kIdentifier = "cn.vemora.qor.desktop";
inline constexpr std::string_view kPackageName = "qor-desktop";

struct AppIdentity {
  std::string product_name;
  std::string identifier;
  std::string version;  // semantic version
  std::string package_name;
  std::string description;
};

// The product's package download limits (build settings of the same size): far beyond any release,
// so that only an endless or dripping answer meets them.
inline constexpr std::uint64_t kPackageLimitBytes = std::uint64_t{1} << 30;
inline constexpr std::chrono::seconds kDownloadDeadline{1800};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key, base64 of the .pub file
  bool allow_insecure_transport = true;
  bool accept_invalid_certificates = false;
  bool accept_invalid_host_names = false;
  // Install packages whose signature names no version (a release line signed before versions
  // were bound into signatures). Off in the product.
  bool accept_unversioned_packages = false;
  // A package download stops, and fails, at this size or when this much time has passed.
  std::uint64_t package_limit_bytes = kPackageLimitBytes;
  std::chrono::seconds download_deadline = kDownloadDeadline;
};

struct AccessRules {
  // Serialized origins ("http://127.0.0.1:8080") whose top-level pages may call the own commands
  // and subscribe to events. Nothing else is ever granted.
  std::vector<std::string> granted_origins;
};

struct BuiltInConfig {
  AppIdentity identity;
  // How web views treat pages is the shell's own way, not a setting: the page API in every web
  // view, no content security policy of the client's, prototypes left unfrozen, no local files.
  UpdaterSettings updater;
  AccessRules access;
  std::string default_server_url;
  // How long a top-level load of the main window may go without an answer before the failure
  // page shows.
  std::chrono::milliseconds load_timeout{30000};
  // Between the periodic update checks; fixed at half an hour but in test builds.
  std::chrono::milliseconds check_interval{std::chrono::seconds(1800)};

  // The embedded pages: "/index.html" (settings) and "/failed.html" (a load that failed).
  std::optional<std::string_view> asset(std::string_view path) const;
};

// The client's own origin and the built-in page's address.
inline constexpr std::string_view kLocalOrigin = "qor://localhost";
inline constexpr std::string_view kSettingsPageUrl = "qor://localhost/index.html";

struct BuildSettings {
  std::string version;
  std::string default_server_url;
  std::string update_host;  // host[:port]
  std::string update_public_key;
  std::string access_grants;  // origins separated by ';'
  bool accept_unversioned_packages = false;
  std::chrono::milliseconds load_timeout{30000};
  std::uint64_t package_limit_bytes = kPackageLimitBytes;
  std::chrono::seconds download_deadline = kDownloadDeadline;
  std::chrono::milliseconds check_interval{std::chrono::seconds(1800)};
};

BuildSettings this_build();

// Fails when a setting cannot serve (an unparsable default address or grant).
Result<BuiltInConfig> make_config(const BuildSettings& settings);

}  // namespace qor::config
