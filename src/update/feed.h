// The update feed: ask the feed addresses, read the release manifest, choose this client's
// package and decide whether the release is newer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/updater.h"

namespace qor::update {

inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kNoUrl = "the `url` field was not set on the updater response";
inline constexpr std::string_view kNoSignature =
    "the `signature` field was not set on the updater response";
// A feed answer beyond this fails instead of filling memory.
inline constexpr std::size_t kMaxFeedBytes = 1 << 20;

// The address actually asked: placeholders replaced (also in their percent-encoded form).
std::string feed_address(std::string_view endpoint, std::string_view current_version,
                         const Platform& platform);

// Reads one manifest: the record when the release is newer, nothing when it is not.
Result<std::optional<Release>> read_manifest(const nlohmann::json& manifest,
                                             const Updater& updater);

// Walks the feed addresses: no newer release, a newer one, or the check's failure text.
Result<std::optional<Release>> check(const Updater& updater);

}  // namespace qor::update
