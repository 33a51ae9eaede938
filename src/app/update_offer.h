// The client's own offer of a newer release: shown in the main window when a check finds one and
// no page that may hear of it listens; "安装并重启" asks what closing asks, then runs
// check_update's install path with its progress in the offer; "稍后" puts the version off for the
// run. The settings page reads the same state and asks for checks and the install. Nothing here is
// reachable by a server page: the offer is native, and the settings page's calls are answered to
// the client's own page only.
#pragma once

#include <asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

#include "app/check_update.h"
#include "app/update_state.h"
#include "common/result.h"
#include "config/config.h"
#include "shell/shell.h"
#include "update/updater.h"

namespace qor::app {

class UpdateOffer {
 public:
  // Runs check_update's install path; returns only when it failed (a success restarts).
  using Installer = std::function<Status(const CheckUpdateOptions::Progress& progress)>;

  UpdateOffer(shell::Shell& shell, const config::BuiltInConfig& config, asio::thread_pool& pool,
              InstallFacts facts, Installer installer = nullptr);

  // A check's outcome, from any thread; `asked` when the person asked for the check.
  void checked(const Result<std::optional<update::Release>>& outcome, bool asked = false);
  // The person asks for a check (the settings page's button, the macOS menu). From the menu, the
  // outcome is shown in the window whatever it is. `done`, on the main thread, hears the state.
  void check_now(bool from_menu, std::function<void(const nlohmann::json&)> done = nullptr);
  // The person's choices, on the main thread.
  void install();
  void later();
  // A document in `window` subscribed to `event`.
  void subscribed(std::string_view window, std::string_view event);

  // The settings page's calls (update_state, check_for_update, install_update), answered only
  // to the client's own page in the main window. False: not one of them, or not that page.
  bool handle(const shell::Caller& caller, std::string_view name, shell::Reply& reply);

  const UpdateState& state() const { return state_; }

 private:
  void show();

  shell::Shell& shell_;
  const config::BuiltInConfig& config_;
  asio::thread_pool& pool_;
  Installer installer_;
  InstallFacts facts_;
  UpdateState state_;
  bool asking_ = false;  // the leave question is open
  std::atomic<bool> no_updater_told_{false};
};

}  // namespace qor::app
