// The application updater: one per run, obtained afresh from the built-in settings. Its phases
// live in their own files: feed (check), version, download and signature, install.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "net/http.h"

namespace qor::update {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPath =
    "Failed to determine updater package extract path.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// What this build asks the feed for. On macOS darwin/x86_64/app; elsewhere this build's own
// target and arch, so that a Linux client never takes a macOS package.
struct Platform {
  std::string target;
  std::string arch;
  std::string bundle_type = "app";
  // In order of preference: target-arch-bundle, then target-arch.
  std::vector<std::string> keys() const;
};

Platform this_platform();

struct Updater {
  config::UpdaterSettings settings;
  std::string current_version;  // canonical semantic-version text
  Platform platform;
  std::string bundle_path;  // the application bundle the install replaces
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
};

// The bundle path from the running executable: its directory, or the ".app" two levels above
// when that directory lies in "Contents/MacOS".
Result<std::string> bundle_path_of(const std::string& executable);
// The path of the running executable.
Result<std::string> running_executable();
Result<std::string> current_bundle_path();

// Fails with kNoEndpoints or kNoExtractPath. `executable` defaults to the running one.
Result<Updater> obtain_updater(const config::UpdaterSettings& settings,
                               const std::string& current_version,
                               const std::optional<std::string>& executable = std::nullopt);

// Checked when the updater is attached at start-up: plain http needs allow_insecure_transport.
Status validate_endpoints(const config::UpdaterSettings& settings);

}  // namespace qor::update
