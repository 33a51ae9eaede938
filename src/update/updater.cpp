#include "update/updater.h"

#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <climits>

#include "common/os_error.h"
#include "url/url.h"

namespace qor::update {

std::vector<std::string> Platform::keys() const {
  return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

Platform this_platform() {
#if defined(__APPLE__)
  const char* target = "darwin";
#else
  const char* target = "linux";
#endif
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#else
  const char* arch = "unknown";
#endif
  return {target, arch, "app"};
}

namespace {

std::optional<std::string> parent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return path.substr(0, slash);
}

}  // namespace

Result<std::string> bundle_path_of(const std::string& executable) {
  auto dir = parent(executable);
  if (!dir) return fail(std::string(kNoExtractPath));
  if (dir->find("Contents/MacOS") != std::string::npos) {
    dir = parent(*dir);
    if (dir) dir = parent(*dir);
    if (!dir) return fail(std::string(kNoExtractPath));
  }
  return *dir;
}

Result<std::string> running_executable() {
  char buf[PATH_MAX];
#if defined(__APPLE__)
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) return fail(std::string(kNoExtractPath));
  return std::string(buf);
#else
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return fail(std::string(kNoExtractPath));
  return std::string(buf, static_cast<std::size_t>(n));
#endif
}

Result<std::string> current_bundle_path() {
  const auto executable = running_executable();
  if (!executable) return fail(executable.error());
  return bundle_path_of(*executable);
}

Result<Updater> obtain_updater(const config::UpdaterSettings& settings,
                               const std::string& current_version,
                               const std::optional<std::string>& executable) {
  if (settings.endpoints.empty()) return fail(std::string(kNoEndpoints));
  auto bundle = executable ? bundle_path_of(*executable) : current_bundle_path();
  if (!bundle) return fail(bundle.error());
  return Updater{settings, current_version, this_platform(), *bundle};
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

}  // namespace qor::update
