#include "app/notice.h"

#include <asio/post.hpp>
#include <future>
#include <memory>
#include <thread>

#include "common/log.h"

namespace qor::app {

nlohmann::json notice_payload(const update::Release& release) {
  // nlohmann::json keeps object members sorted by key.
  return nlohmann::json{{"version", release.version},
                        {"current", release.current_version},
                        {"notes", release.notes.value_or("")}};
}

void notify_if_update(shell::Shell& shell, const config::BuiltInConfig& config,
                      std::atomic<bool>& no_updater_told, const NoticeOutcome& outcome) {
  const auto updater = update::obtain_updater(config.updater, config.identity.version);
  if (!updater) {
    // The next run tries again, but the settings are built in: saying it every 30 minutes would
    // only repeat it.
    if (!no_updater_told.exchange(true)) log_line(std::string(kNoUpdaterPrefix) + updater.error());
    return;
  }
  const auto found = update::check(*updater);
  if (!found) {
    log_line("检查更新失败: " + found.error());
    if (outcome) outcome(found);
    return;
  }
  if (!*found) {
    log_line("已是最新版本");
    // A release that the feed no longer offers is not news for a page that subscribes later.
    shell::on_main(shell, [](shell::Shell& sh) { sh.withdraw(kUpdateEvent); });
    if (outcome) outcome(found);
    return;
  }
  const update::Release& release = **found;
  log_line("发现新版本 " + release.version);
  const auto payload = notice_payload(release);
  // A page that subscribes later in this run still hears the last notice, once.
  shell::on_main(shell, [&](shell::Shell& sh) { (void)sh.announce(kUpdateEvent, payload); });
  if (outcome) outcome(found);
}

void start_update_notices(shell::Shell& shell, const config::BuiltInConfig& config,
                          asio::thread_pool& pool, std::chrono::milliseconds interval,
                          std::function<bool()> go_on, NoticeOutcome outcome) {
  auto told = std::make_shared<std::atomic<bool>>(false);
  asio::post(pool,
             [&shell, &config, told, outcome] { notify_if_update(shell, config, *told, outcome); });
  std::thread([&shell, &config, &pool, interval, told, go_on = std::move(go_on), outcome] {
    for (;;) {
      std::this_thread::sleep_for(interval);
      // The run happens on the pool; this thread waits for it, so runs never overlap here.
      std::promise<void> done;
      asio::post(pool, [&] {
        notify_if_update(shell, config, *told, outcome);
        done.set_value();
      });
      done.get_future().wait();
      if (go_on && !go_on()) return;
    }
  }).detach();
}

}  // namespace qor::app
