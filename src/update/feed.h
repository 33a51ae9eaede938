// The feed phase: ask the feed addresses in order and read the release manifest that one of them
// returns. What to take from an accepted manifest is choose.h's decision.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/updater.h"
#include "update/version.h"

namespace qor::update {

inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kNoUrl = "the `url` field was not set on the updater response";
inline constexpr std::string_view kNoSignature =
    "the `signature` field was not set on the updater response";
// A feed answer beyond this fails instead of filling memory.
inline constexpr std::size_t kMaxFeedBytes = 1 << 20;

// Where one package is and what it must be signed with.
struct PackageRef {
  std::string url;  // absolute, parsed once
  std::string signature;
};

// A manifest that was read and accepted.
struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, validated
  // A static manifest's packages by platform key. Without it the manifest is dynamic, and
  // `package` is this client's, whatever the platform.
  std::optional<std::map<std::string, PackageRef>> platforms;
  PackageRef package;
  nlohmann::json raw;
};

// The address actually asked: placeholders replaced (also in their percent-encoded form).
std::string feed_address(std::string_view endpoint, std::string_view current_version,
                         const Platform& platform);

// RFC 3339 date-time: the date parser's message names the first part that is wrong.
Status check_rfc3339(std::string_view text);

// Reads one answer's JSON as a release manifest, or says why it is not one.
Result<Manifest> read_manifest(const nlohmann::json& value);

// Walks the feed addresses: the first manifest accepted, nothing when an address answers 204 (no
// newer release), or the failure text.
Result<std::optional<Manifest>> fetch_manifest(const Updater& updater);

}  // namespace qor::update
