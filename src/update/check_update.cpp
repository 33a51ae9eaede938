/*
 * Asks the update feed for a newer release and, when told to install, downloads it, installs it
 * over the current bundle and starts the executable again in place of this process. Each step
 * returns early with its own error, so a failed check never reaches the download and a failed
 * download never reaches the install. A plain check returns before the shared `installing` flag is
 * claimed, so only installs exclude one another.
 */
#include "update/check_update.h"

#include <spawn.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <crt_externs.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/log.h"
#include "update/feed.h"

extern char** environ;

namespace qor::update {

namespace {

// One install at a time: a second would download and swap the same bundle in parallel.
std::atomic<bool> installing{false};

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
#if defined(__APPLE__)
  const int argc = *_NSGetArgc();
  char** argv = *_NSGetArgv();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A NUL ends each argument: "q\0\0-v\0" gives "q", "" and "-v". A last piece without its NUL is
  // taken whole.
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
#endif
  return args;
}

}  // namespace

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
  auto args = own_arguments();
  if (args.empty()) args.push_back(executable);
  // These pointers look into the strings of `args`, which must stay unchanged until the spawn; the
  // null ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // `_Exit` does not flush stdio buffers, so buffered output has to go out here.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = -1;
  if (const int err = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
      err != 0) {
    return fail("Failed to restart " + executable + ": " + std::strerror(err));
  }
  // The new process owns the window now; nothing of this one may linger or write.
  std::_Exit(0);
}

Result<UpdateCheck> check_update(const config::UpdaterSettings& settings,
                                 const std::string& current_version, bool install,
                                 const CheckUpdateOptions& options) {
  // Spares a feed request while an install runs; the exchange below decides between callers that
  // both pass here.
  if (install && installing.load()) return fail(std::string(kInstallRunning));
  std::string executable;
  if (options.executable) {
    executable = *options.executable;
  } else {
    auto running = running_executable();
    if (!running) return fail(running.error());
    executable = *running;
  }
  const auto updater = obtain_updater(settings, current_version, executable);
  if (!updater) return fail(updater.error());
  const auto found = check(*updater);
  if (!found) return fail(found.error());
  if (!*found) return UpdateCheck{"current", std::nullopt, std::nullopt, current_version};
  const Release& release = **found;
  UpdateCheck record{"available", release.version, release.notes, current_version};
  if (!install) return record;

  if (installing.exchange(true)) return fail(std::string(kInstallRunning));
  // Made only after the flag is won, so a refused call cannot clear the running install's flag.
  struct Clear {
    ~Clear() { installing = false; }
  } guard;
  log_line(std::string(kInstallLogPrefix) + release.version);
  auto package = download(release, settings.public_key, nullptr, nullptr);
  if (!package) return fail(package.error());
  InstallOptions install_options = options.install;
  // For bundle `/a/Q.app` and executable `/a/Q.app/bin/q` this gives `bin/q`. The added slash
  // keeps `/a/Q.app2/q` from matching.
  if (install_options.must_contain.empty() && executable.starts_with(updater->bundle_path + "/")) {
    install_options.must_contain = executable.substr(updater->bundle_path.size() + 1);
  }
  if (auto ok = update::install(*package, updater->bundle_path, install_options); !ok) {
    return fail(ok.error());
  }
  if (options.restart) {
    options.restart(executable);
    return record;
  }
  // Comes back only when the spawn failed; the new release is installed by then, yet the caller
  // gets an error.
  auto restarted = restart_into(executable);
  return fail(restarted.error());
}

}  // namespace qor::update
