#include "app/run.h"

#include <unistd.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/bridge.h"
#include "app/check_update.h"
#include "app/commands.h"
#include "app/instance.h"
#include "app/log_folder.h"
#include "app/notice.h"
#include "app/page_scripts.h"
#include "app/setup.h"
#include "app/update_offer.h"
#include "app/window_state.h"
#include "common/assets.h"
#include "common/log.h"
#include "config/config.h"
#include "links/opener.h"
#include "mode/home.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "update/updater.h"

namespace qor::app {

namespace {

constexpr int kFatalExit = 101;

int fatal(const std::string& text) {
  log_fatal(text);
  return kFatalExit;
}

}  // namespace

int run_client() {
  const config::BuildSettings settings = config::this_build();
  // Before anything can fail, so that a failure is in the file too. The first line, in the file
  // alone, tells one run from the next and which version wrote what follows.
  process_log().to_file(platform::log_folder(config::kProductName, config::kPackageName),
                        "启动 " + std::string(config::kProductName) + " " + settings.version +
                            " (pid " + std::to_string(::getpid()) + ")");
  // The record is small here, so it needs no thread of its own.
  const auto built = config::make_config(settings);
  if (!built) return fatal("qor-desktop: built-in configuration unusable: " + built.error());
  const config::BuiltInConfig& config = *built;

  // Attaching the updater checks its feed addresses before anything is shown.
  if (auto valid = update::validate_endpoints(config.updater); !valid) {
    return fatal("error while running qor desktop: " + valid.error());
  }

  // A later launch hands over to the running client before it shows or reads anything.
  if (const auto ended = claim_instance(mode::qor_home())) return *ended;

  asio::thread_pool pool;
  asio::post(pool, clear_interrupted_install);
  shell::ShellOptions options;
  options.storage_name = "qor-desktop";
  options.product_name = config.identity.product_name;
  options.window_icon = assets::window_icon_png();
  options.load_timeout = config.load_timeout;
  options.asset = [&config](std::string_view path) { return config.asset(path); };
  options.webview_scripts = webview_scripts();
  options.open_outside = [&pool](std::string url) {
    asio::post(pool, [url = std::move(url)] { links::open_outside(url); });
  };
  options.open_folder = [&pool](std::string folder) {
    asio::post(pool, [folder = std::move(folder)] {
      if (auto opened = links::open_with_system(folder); !opened) {
        log_line("无法打开文件夹: " + opened.error());
      }
    });
  };
  options.show_log = [&pool] {
    asio::post(pool, [] {
      if (auto opened = open_log_folder(process_log().folder()); !opened) {
        log_line("无法打开日志文件夹: " + opened.error());
      }
    });
  };
  // Known once the shell says where its storage is; kept from then on.
  std::string window_state_file;
  options.window_left = [&window_state_file](std::string_view window,
                                             const shell::WindowState& state) {
    if (window != "main" || window_state_file.empty()) return;
    if (auto saved = save_window_state(window_state_file, state); !saved) {
      log_line("窗口状态未保存 (" + saved.error() + "): " + window_state_file);
    }
  };
  // Only the granted workspace speaks for the client on the desktop.
  options.notifying_origins = config.access.granted_origins;
  // Made once the shell is; the menu cannot be used before.
  UpdateOffer* update_offer = nullptr;
  options.check_for_updates = [&update_offer] {
    if (update_offer) update_offer->check_now(true);
  };
  // A page that may hear of releases and listens takes them over from the client's own offer.
  options.subscribed = [&update_offer](const shell::Caller& page, std::string_view event) {
    if (update_offer) update_offer->subscribed(page.window, event);
  };
  options.workspace = [&config] { return workspace_address(config); };
  auto created = shell::create_shell(options);
  if (!created) return fatal("error while running qor desktop: " + created.error());
  shell::Shell& shell = **created;
  window_state_file = window_state_path(shell.storage_folder());
  const InstanceRequests instance_requests(shell);

  Commands commands(shell, config, pool);
  Bridge bridge(shell, config.access, commands);
  UpdateOffer offer(shell, config, pool, this_install(config.identity.identifier));
  update_offer = &offer;
  bridge.add_own_page_calls(
      [&offer](const shell::Caller& caller, std::string_view name, shell::Reply& reply) {
        return offer.handle(caller, name, reply);
      });
  shell.set_command_handler(
      [&bridge](const shell::Caller& caller, std::string_view name, std::string_view args,
                shell::Reply reply) { bridge.handle(caller, name, args, std::move(reply)); });

  std::string setup_error;
  const auto ran = shell.run([&]() -> Status {
    auto done = setup(shell, config, main_window_scripts(), [&] {
      start_update_notices(shell, config, pool, config.check_interval, nullptr,
                           [&offer](const Result<std::optional<update::Release>>& outcome) {
                             offer.checked(outcome);
                           });
    });
    if (!done) setup_error = done.error();
    return done;
  });
  if (!setup_error.empty()) {
    return fatal("Failed to setup app: error encountered during setup hook: " + setup_error);
  }
  if (!ran) return fatal("error while running qor desktop: " + ran.error());
  // Task commands may still be running; the process ends with the event loop, as users expect.
  // No socket left for the next launch to clear away.
  release_instance();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace qor::app
