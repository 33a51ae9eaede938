// The check_update command, the app's coordination of the updater's phases: check the feed; with
// `install`, download (its progress told as it goes), verify, install (one at a time) and restart
// into the new build. Every failure is the call's error text; the client goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/config.h"
#include "update/install.h"

namespace qor::app {

inline constexpr std::string_view kInstallLogPrefix = "用户确认，开始下载安装 ";
inline constexpr std::string_view kInstallRunning =
    "An update is already being installed; wait for it to finish";
inline constexpr std::string_view kDownloadStartPrefix = "开始下载更新包 ";
inline constexpr std::string_view kDownloadDonePrefix = "更新包下载完成，字节数 ";
inline constexpr std::string_view kDownloadFailedPrefix = "更新包下载失败: ";

inline constexpr std::string_view kProgressEvent = "qor:update-progress";
// Progress is told at most this often, and once more when the body is complete.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// The progress event's payload: {"received": bytes so far, "total": bytes or null}.
nlohmann::json progress_payload(std::uint64_t received, std::optional<std::uint64_t> total);

// The command's result record.
struct UpdateCheck {
  std::string status;  // "available" or "current"
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::string current;

  nlohmann::json to_json() const;
};

struct CheckUpdateOptions {
  // The running executable by default; it fixes the bundle path and what the restart starts.
  std::optional<std::string> executable;
  // Ends this process and starts `executable` anew; restart_into by default.
  std::function<void(const std::string& executable)> restart;
  update::InstallOptions install;
  // Told during an install's download, from the calling thread, at most every kProgressInterval
  // and once more when the body is complete.
  using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
  Progress on_progress;
};

Result<UpdateCheck> check_update(const config::UpdaterSettings& settings,
                                 const std::string& current_version, bool install,
                                 const CheckUpdateOptions& options = {});

// Removes what an interrupted install left beside the client's own directory (never while an
// install runs), logging each folder removed. Called once at start.
void clear_interrupted_install();

// Starts `executable` with this process's arguments and environment, then ends this process.
// Returns only when the new process could not be started, with the reason.
Status restart_into(const std::string& executable);

}  // namespace qor::app
