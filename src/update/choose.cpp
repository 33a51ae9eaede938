/*
 * Takes the package under the first key that the manifest's platform table holds, or the
 * manifest's single package when it has no table, then compares versions and copies the fields
 * into a release.
 */
#include "update/choose.h"

namespace qor::update {

std::string no_platform_error(const std::vector<std::string>& keys) {
  std::string tried;
  // Keys a and b become "a", "b" between the brackets; an empty list leaves them empty.
  for (const auto& key : keys) tried += (tried.empty() ? "\"" : ", \"") + key + "\"";
  return "None of the fallback platforms `[" + tried +
         "]` were found in the response `platforms` object";
}

Result<std::optional<Release>> choose(const Manifest& manifest,
                                      const std::vector<std::string>& keys,
                                      const Version& current) {
  const PackageRef* package = &manifest.package;
  if (manifest.platforms) {
    package = nullptr;
    for (const auto& key : keys) {
      if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        package = &it->second;
        break;
      }
    }
    if (!package) return fail(no_platform_error(keys));
  }
  // An empty optional is a success, which callers can tell from the missing platform's failure
  // above.
  if (!newer(manifest.version, current)) return std::optional<Release>{};

  Release release;
  release.current_version = current.text();
  release.version = manifest.version.text();
  release.notes = manifest.notes;
  release.pub_date = manifest.pub_date;
  release.download_url = package->url;
  release.signature = package->signature;
  release.raw = manifest.raw;
  return std::optional<Release>(std::move(release));
}

}  // namespace qor::update
