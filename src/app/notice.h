// The update notice: at start-up and every 30 minutes, ask the feed and tell the pages of a newer
// release. It never downloads or installs.
#pragma once

#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "shell/shell.h"
#include "update/updater.h"

namespace qor::app {

inline constexpr std::chrono::seconds kCheckInterval{1800};
inline constexpr std::string_view kUpdateEvent = "qor:update-available";

// The event's payload: members sorted by key (current, notes, version).
nlohmann::json notice_payload(const update::Release& release);

inline constexpr std::string_view kNoUpdaterPrefix = "无法获取更新程序: ";

// Hears each run's outcome (a newer release, none, or the check's failure), on the run's thread.
using NoticeOutcome = std::function<void(const Result<std::optional<update::Release>>& outcome)>;

// One run: a line on standard output, and the event when a newer release exists; a run that finds
// none withdraws the last one from later subscribers. An updater that cannot be obtained is told
// only by the first run that sets `no_updater_told`; the runs share it.
void notify_if_update(shell::Shell& shell, const config::BuiltInConfig& config,
                      std::atomic<bool>& no_updater_told, const NoticeOutcome& outcome = nullptr);

// The start-up run on the pool, then the detached periodic thread. `interval` and `go_on` exist
// for tests (the thread ends when `go_on` says false after a run); the client passes neither.
void start_update_notices(shell::Shell& shell, const config::BuiltInConfig& config,
                          asio::thread_pool& pool,
                          std::chrono::milliseconds interval = kCheckInterval,
                          std::function<bool()> go_on = nullptr, NoticeOutcome outcome = nullptr);

}  // namespace qor::app
