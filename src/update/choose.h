// The choose phase: from an accepted manifest, this client's package and whether the release is
// newer. A pure decision: the same manifest, keys and version always give the same answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "update/feed.h"
#include "update/updater.h"
#include "update/version.h"

namespace qor::update {

// The failure when a static manifest has an entry under none of `keys`.
std::string no_platform_error(const std::vector<std::string>& keys);

// The package is chosen first, whatever the version: a static manifest with no entry under any of
// `keys` (in order of preference) fails even when its release is not newer. Then the record when
// the release ranks above `current`, else nothing. The record carries no request settings.
Result<std::optional<Release>> choose(const Manifest& manifest,
                                      const std::vector<std::string>& keys, const Version& current);

}  // namespace qor::update
