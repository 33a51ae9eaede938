#include "shell/failure.h"

#include "common/utf8.h"
#include "url/url.h"

namespace qor::shell {

namespace {

// Enough to ride out a blip; a site that is still away after half a minute stays away until the
// person asks again.
constexpr int kFewTries = 3;

// host[:port] as the person reads it (a domain in Unicode); the address itself if it has none.
std::string site_name(std::string_view address) {
  const auto u = url::parse(address);
  if (!u.ok() || !u->host || u->host->empty()) return utf8::lossy(address);
  // Shown by itself: "http://" and "/" around it are only there to be taken off again.
  const std::string shown = url::display_address("http://" + u->host_and_port() + "/");
  return shown.substr(7, shown.size() - 8);
}

}  // namespace

bool on_workspace(std::string_view url, const std::optional<std::string>& workspace) {
  if (!workspace) return false;
  const auto a = url::parse(url);
  const auto b = url::parse(*workspace);
  // An opaque origin ("null") is no server of anyone's.
  return a.ok() && b.ok() && a->origin() != "null" && a->origin() == b->origin();
}

FailurePolicy failure_policy(LoadError::Kind kind, std::string_view url,
                             const std::optional<std::string>& workspace) {
  // A page that keeps taking its process down is no fault of its server's.
  if (kind == LoadError::Crashed) return {std::string(kCrashedHeading), kFewTries};
  FailurePolicy policy{on_workspace(url, workspace)
                           ? std::string(kWorkspaceHeading)
                           : std::string(kOtherSiteHeading) + site_name(url),
                       std::nullopt};
  // What the web view cannot show now it will not show on a later try either.
  if (kind == LoadError::CannotShow) {
    policy.tries = 1;
  } else if (!on_workspace(url, workspace)) {
    policy.tries = kFewTries;
  }
  return policy;
}

}  // namespace qor::shell
