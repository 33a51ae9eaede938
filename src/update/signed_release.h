// Which release a signature is for. The release tool writes the release's identity into the
// signature's trusted comment, which the global signature covers, as key:value fields separated
// by tabs, the form of minisign's own comment:
//
//   timestamp:1767225600<TAB>file:qor-desktop-0.2.2.tar.gz<TAB>version:0.2.2<TAB>platforms:a,b
//
// The client installs a package only when its signed version is the one the feed offers and newer
// than the running one, and one of its signed platforms is this client's. The feed itself is not
// trusted: without this, an old signed package could be offered as a new release, or another
// platform's package in place of this one's. Includes nothing of the GUI; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qor::update {

// The fields a trusted comment carries; a field it does not carry is empty.
struct SignedRelease {
  std::optional<std::string> timestamp;
  std::optional<std::string> file;
  std::optional<std::string> version;
  std::vector<std::string> platforms;
};

// Fails when a field is given twice (two versions would leave it open which one was meant).
// Fields without a colon (minisign's own "hashed") and unknown keys are skipped.
Result<SignedRelease> read_trusted_comment(std::string_view comment);

// What the package about to be installed must have been signed as.
struct Expected {
  std::string version;                 // the feed's, canonical text
  std::string running;                 // the running client's, canonical text
  std::vector<std::string> platforms;  // this client's platform keys
  // A release line signed before versions were bound: a comment with neither a version nor
  // platforms passes. Never in the product.
  bool accept_unversioned = false;
};

// The refusal texts name what differs, so a release manager sees at once which release is wrong.
Status check_signed_release(std::string_view trusted_comment, const Expected& expected);

}  // namespace qor::update
