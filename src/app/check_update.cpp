#include "app/check_update.h"

#include <spawn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/instance.h"
#include "common/log.h"
#include "platform/platform.h"
#include "update/package.h"
#include "update/updater.h"
#include "url/url.h"

extern char** environ;

namespace qor::app {

namespace {

// One install at a time: a second would download and swap the same bundle in parallel.
std::atomic<bool> installing{false};

}  // namespace

nlohmann::json progress_payload(std::uint64_t received, std::optional<std::uint64_t> total) {
  return {{"received", received}, {"total", total ? nlohmann::json(*total) : nullptr}};
}

nlohmann::json UpdateCheck::to_json() const {
  const auto or_null = [](const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
  };
  return {{"status", status},
          {"version", or_null(version)},
          {"notes", or_null(notes)},
          {"current", current}};
}

Status restart_into(const std::string& executable) {
  auto args = platform::own_arguments();
  if (args.empty()) args.push_back(executable);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  // Otherwise the new build would hand over to this one, which is about to end.
  release_instance();
  pid_t pid = -1;
  if (const int err = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
      err != 0) {
    reclaim_instance();
    return fail("Failed to restart " + executable + ": " + std::strerror(err));
  }
  // The new process owns the window now; nothing of this one may linger or write.
  std::_Exit(0);
}

Result<UpdateCheck> check_update(const config::UpdaterSettings& settings,
                                 const std::string& current_version, bool install,
                                 const CheckUpdateOptions& options) {
  if (install && installing.load()) return fail(std::string(kInstallRunning));
  std::string executable;
  if (options.executable) {
    executable = *options.executable;
  } else {
    auto running = platform::executable_path();
    if (!running) return fail(std::string(update::kNoExtractPath));
    executable = *running;
  }
  const auto updater = update::obtain_updater(settings, current_version, executable);
  if (!updater) return fail(updater.error());
  const auto found = update::check(*updater);
  if (!found) return fail(found.error());
  if (!*found) return UpdateCheck{"current", std::nullopt, std::nullopt, current_version};
  const update::Release& release = **found;
  UpdateCheck record{"available", release.version, release.notes, current_version};
  if (!install) return record;
  if (auto ok = update::may_replace(updater->bundle_path, executable); !ok) {
    return fail(ok.error());
  }

  if (installing.exchange(true)) return fail(std::string(kInstallRunning));
  struct Clear {
    ~Clear() { installing = false; }
  } guard;
  log_line(std::string(kInstallLogPrefix) + release.version);

  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> told;
  std::chrono::steady_clock::time_point last_told;
  const auto tell = [&](bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!options.on_progress || told == received) return;
    if (!last && told && now - last_told < kProgressInterval) return;
    told = received;
    last_told = now;
    options.on_progress(received, total);
  };
  bool complete = false;
  log_line(std::string(kDownloadStartPrefix) + url::for_log(release.download_url));
  auto package = update::download(
      release, settings.public_key,
      [&](std::size_t length, std::optional<std::uint64_t> length_total) {
        received += length;
        total = length_total;
        tell(false);
      },
      [&] {
        complete = true;
        tell(true);
        log_line(std::string(kDownloadDonePrefix) + std::to_string(received));
      });
  if (!package) {
    // After a complete body the failure is the verification's, not the download's.
    if (!complete) log_line(std::string(kDownloadFailedPrefix) + package.error());
    return fail(package.error());
  }
  update::InstallOptions install_options = options.install;
  if (install_options.must_contain.empty() && executable.starts_with(updater->bundle_path + "/")) {
    install_options.must_contain = executable.substr(updater->bundle_path.size() + 1);
  }
  if (install_options.exchange_helper.empty()) install_options.exchange_helper = executable;
  if (auto ok = update::install(*package, updater->bundle_path, install_options); !ok) {
    return fail(ok.error());
  }
  if (options.restart) {
    options.restart(executable);
    return record;
  }
  auto restarted = restart_into(executable);
  return fail(restarted.error());
}

void clear_interrupted_install() {
  const auto executable = platform::executable_path();
  if (!executable) return;
  const auto bundle = platform::bundle_path_of(*executable);
  // Only beside the client's own directory: nothing elsewhere is ever ours to remove.
  if (!bundle || !update::may_replace(*bundle, *executable)) return;
  for (const auto& path : update::remove_leftovers(*bundle)) {
    log_line(std::string(update::kLeftoverRemovedLog) + path);
  }
}

}  // namespace qor::app
