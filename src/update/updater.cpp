#include "update/updater.h"

#include "update/choose.h"
#include "update/feed.h"
#include "update/version.h"
#include "url/url.h"

namespace qor::update {

Result<Updater> obtain_updater(const config::UpdaterSettings& settings,
                               const std::string& current_version,
                               const std::optional<std::string>& executable) {
  if (settings.endpoints.empty()) return fail(std::string(kNoEndpoints));
  std::string path;
  if (executable) {
    path = *executable;
  } else {
    auto running = platform::executable_path();
    if (!running) return fail(std::string(kNoExtractPath));
    path = *running;
  }
  auto bundle = platform::bundle_path_of(path);
  if (!bundle) return fail(std::string(kNoExtractPath));
  return Updater{settings, current_version, platform::feed_platform(), *bundle};
}

Status validate_endpoints(const config::UpdaterSettings& settings) {
  if (settings.allow_insecure_transport) return {};
  for (const auto& endpoint : settings.endpoints) {
    const auto parsed = url::parse(endpoint);
    if (!parsed) return fail(parsed.error());
    if (parsed->scheme != "https") return fail(std::string(kInsecureEndpoint));
  }
  return {};
}

Result<std::optional<Release>> check(const Updater& updater) {
  auto manifest = fetch_manifest(updater);
  if (!manifest) return fail(manifest.error());
  if (!*manifest) return std::optional<Release>{};
  const auto current = parse_version(updater.current_version);
  if (!current) return fail(current.error());
  auto release = choose(**manifest, updater.platform.keys(), *current);
  if (release && *release) {
    (*release)->accept_invalid_certificates = updater.settings.accept_invalid_certificates;
    (*release)->accept_invalid_host_names = updater.settings.accept_invalid_host_names;
    (*release)->platform_keys = updater.platform.keys();
    (*release)->accept_unversioned = updater.settings.accept_unversioned_packages;
    (*release)->package_limit_bytes = updater.settings.package_limit_bytes;
    (*release)->download_deadline = updater.settings.download_deadline;
  }
  return release;
}

}  // namespace qor::update
