#include "app/update_offer.h"

#include <asio/post.hpp>
#include <memory>

#include "app/notice.h"
#include "common/log.h"

namespace qor::app {

namespace {

constexpr std::string_view kMain = "main";

}  // namespace

UpdateOffer::UpdateOffer(shell::Shell& shell, const config::BuiltInConfig& config,
                         asio::thread_pool& pool, InstallFacts facts, Installer installer)
    : shell_(shell),
      config_(config),
      pool_(pool),
      installer_(std::move(installer)),
      facts_(std::move(facts)),
      state_(config.identity.version) {
  if (!installer_) {
    installer_ = [this](const CheckUpdateOptions::Progress& progress) -> Status {
      CheckUpdateOptions options;
      options.on_progress = progress;
      auto done = check_update(config_.updater, config_.identity.version, true, options);
      if (!done) return fail(done.error());
      // The feed no longer offers a newer release: nothing was installed.
      return {};
    };
  }
}

void UpdateOffer::checked(const Result<std::optional<update::Release>>& outcome, bool asked) {
  // Copied out of the run's release, whose thread goes on.
  std::optional<std::string> error;
  std::optional<std::pair<std::string, std::string>> release;
  if (!outcome) {
    error = outcome.error();
  } else if (*outcome) {
    release.emplace((*outcome)->version, (*outcome)->notes.value_or(""));
  }
  shell_.post([this, error, release, asked] {
    if (error) {
      state_.check_failed(*error);
    } else if (!release) {
      state_.current();
    } else {
      const bool listens = shell_.listening(kMain, kUpdateEvent);
      state_.found(release->first, release->second, install_route(facts_, release->first), listens,
                   asked);
    }
    show();
  });
}

void UpdateOffer::check_now(bool from_menu, std::function<void(const nlohmann::json&)> done) {
  state_.checking();
  asio::post(pool_, [this, from_menu, done = std::move(done)] {
    bool told = false;
    notify_if_update(shell_, config_, no_updater_told_,
                     [this, &told](const Result<std::optional<update::Release>>& outcome) {
                       told = true;
                       checked(outcome, true);
                     });
    // Built-in settings that give no updater: the run told nobody, the person hears it.
    if (!told) checked(fail(std::string("无法获取更新程序")), true);
    // After the outcome above, which was posted first.
    shell_.post([this, from_menu, done] {
      const auto state = state_.to_json();
      if (from_menu && state["state"] == "current") {
        (void)shell_.notice(kMain, state["summary"].get<std::string>());
      } else if (from_menu && state["state"] == "check-failed") {
        (void)shell_.notice(kMain, state["summary"].get<std::string>());
      }
      if (done) done(state);
    });
  });
}

void UpdateOffer::show() {
  if (!state_.offered()) {
    shell_.hide_offer(kMain);
    return;
  }
  (void)shell_.show_offer(kMain, state_.view(), [this](shell::OfferChoice choice) {
    if (choice == shell::OfferChoice::Install) {
      install();
    } else {
      later();
    }
  });
}

void UpdateOffer::subscribed(std::string_view window, std::string_view event) {
  if (window == kMain && event == kUpdateEvent && state_.page_took_over()) show();
}

void UpdateOffer::later() {
  state_.later();
  show();
}

void UpdateOffer::install() {
  if (asking_ || !state_.may_install()) return;
  asking_ = true;
  // As closing would: the page's unsaved edits first, and downloads the restart would cut short.
  shell_.ask_to_leave(kMain, [this](bool leave) {
    asking_ = false;
    if (!leave || !state_.may_install()) return;
    state_.installing();
    show();
    asio::post(pool_, [this] {
      const auto progress = [this](std::uint64_t received, std::optional<std::uint64_t> total) {
        shell_.post([this, received, total] {
          state_.progress(received, total);
          show();
        });
      };
      // Returns only without a restart: a failure, or no newer release after all.
      const Status done = installer_(progress);
      shell_.post([this, done] {
        if (!done) {
          log_line("更新失败: " + done.error());
          state_.install_failed(done.error());
        } else {
          state_.current();
          (void)shell_.notice(kMain, std::string(kUpToDatePrefix) + config_.identity.version);
        }
        show();
      });
    });
  });
}

bool UpdateOffer::handle(const shell::Caller& caller, std::string_view name, shell::Reply& reply) {
  if (name != "update_state" && name != "check_for_update" && name != "install_update") {
    return false;
  }
  // The settings page in the main window, and nothing else: a granted server page may call the
  // own commands, but never these.
  if (caller.window != kMain || caller.webview != kMain || caller.origin != config::kLocalOrigin) {
    return false;
  }
  if (name == "update_state") {
    reply(state_.to_json());
  } else if (name == "check_for_update") {
    auto held = std::make_shared<shell::Reply>(std::move(reply));
    check_now(false, [held](const nlohmann::json& state) { (*held)(state); });
  } else {
    install();
    reply(state_.to_json());
  }
  return true;
}

}  // namespace qor::app
