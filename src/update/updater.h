// The application updater, one per run, obtained afresh from the built-in settings. It works in
// phases, each in a file of its own:
//   feed.h     fetch the feed and read the release manifest
//   choose.h   choose the release and this client's package (a pure decision)
//   package.h  download the package and verify its signature
//   install.h  install it over the application directory
// `check` below runs the first two.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "net/http.h"
#include "platform/platform.h"

namespace qor::update {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPath =
    "Failed to determine updater package extract path.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

using Platform = platform::FeedPlatform;

struct Updater {
  config::UpdaterSettings settings;
  std::string current_version;  // canonical semantic-version text
  Platform platform;
  std::string bundle_path;  // the application directory the install replaces
};

// The update record: a newer release found by a check.
struct Release {
  std::string current_version;
  std::string version;  // canonical, leading "v"s gone
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text as the feed gave it, validated
  std::string download_url;
  std::string signature;
  nlohmann::json raw;
  net::Headers headers;  // the updater's own (none built in)
  bool accept_invalid_certificates = false;
  bool accept_invalid_host_names = false;
  // What the package's signature must name besides the version: one of these platform keys.
  std::vector<std::string> platform_keys;
  bool accept_unversioned = false;  // UpdaterSettings::accept_unversioned_packages
  std::uint64_t package_limit_bytes = config::kPackageLimitBytes;
  std::chrono::seconds download_deadline = config::kDownloadDeadline;
};

// Fails with kNoEndpoints or kNoExtractPath. `executable` defaults to the running one; it fixes
// the bundle path.
Result<Updater> obtain_updater(const config::UpdaterSettings& settings,
                               const std::string& current_version,
                               const std::optional<std::string>& executable = std::nullopt);

// Checked when the updater is attached at start-up: plain http needs allow_insecure_transport.
Status validate_endpoints(const config::UpdaterSettings& settings);

// Fetches the manifest and chooses from it: no newer release, a newer one, or the check's failure
// text.
Result<std::optional<Release>> check(const Updater& updater);

}  // namespace qor::update
