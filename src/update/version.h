// Semantic Versioning 2.0.0 versions, ordered as this client decides "newer".
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qor::update {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers

  std::string text() const;  // canonical: major.minor.patch[-pre][+build]
};

// Leading "v" characters are stripped first; the rest must be a semantic version.
Result<Version> parse_version(std::string_view text);

// SemVer precedence, then build metadata: none ranks below some, and identifiers compare as
// pre-release identifiers do.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool newer(const Version& release, const Version& current) {
  return compare(release, current) > 0;
}

}  // namespace qor::update
