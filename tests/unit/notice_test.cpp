/*
 * Runs update checks against a local HTTP server and compares what each one prints with what it
 * delivers to a subscribed page. The fixture commits a page subscribed to the update event, then
 * run_once does one check on a pool thread while the test thread drains the shell's work until it
 * ends. Tests choose the outcome by pointing the configured endpoints at a prepared answer. The
 * last test starts the repeating schedule instead.
 */
#include "app/notice.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>

#include "fake_shell.h"
#include "http_server.h"

namespace qor::app {
namespace {

using json = nlohmann::json;

class Notice : public testing::Test {
 protected:
  Notice() {
    // Feeds are compared with this version, and it comes back as `current` in the event's payload.
    config.identity.version = "0.2.1";
    EXPECT_TRUE(shell.create_window(test::main_window()).ok());
    // A document that listens, as a granted page would.
    shell->subscribe(shell.commit("main", "http://127.0.0.1:8080/"), "qor:update-available");
  }

  // One run on a worker, as the client runs it; the test thread plays the main thread.
  std::string run_once() {
    testing::internal::CaptureStdout();
    std::atomic<bool> done = false;
    // The task refers to the local `done`, so run_once must not return before the flag is set,
    // which is the task's last step.
    asio::post(pool, [&] {
      notify_if_update(shell, config, no_updater_told);
      done = true;
    });
    shell.drain_until([&] { return done.load(); });
    return testing::internal::GetCapturedStdout();
  }

  test::HttpServer server;
  test::FakeShell shell;
  config::BuiltInConfig config;
  // Declared after the server, shell and config, so it is destroyed before them, and its
  // destructor joins the workers.
  asio::thread_pool pool{2};
  // Kept across the runs of one test, so the second run without endpoints prints nothing.
  std::atomic<bool> no_updater_told = false;
};

TEST_F(Notice, OneLinePerOutcomeAndTheEventForANewerRelease) {
  server.answer("/current", {204, ""});
  // The leading v is dropped: v0.2.2 is announced as 0.2.2, and the absent notes become an empty
  // string.
  server.answer("/newer", {200, R"({"version":"v0.2.2","url":"https://x/p","signature":"s"})"});
  server.answer("/notes",
                {200, R"({"version":"0.3.0","notes":"修复","url":"https://x/p","signature":"s"})"});
  server.answer("/bad", {200, R"({"version":"0.2.2"})"});
  struct Case {
    std::vector<std::string> endpoints;
    std::string out;
    std::optional<std::string> payload;
  } cases[] = {
      {{server.url("/current")}, "[qor-desktop] 已是最新版本\n", {}},
      {{server.url("/newer")},
       "[qor-desktop] 发现新版本 0.2.2\n",
       R"({"current":"0.2.1","notes":"","version":"0.2.2"})"},
      {{server.url("/notes")},
       "[qor-desktop] 发现新版本 0.3.0\n",
       R"({"current":"0.2.1","notes":"修复","version":"0.3.0"})"},
      {{server.url("/bad")},
       "[qor-desktop] 检查更新失败: the `url` field was not set on the updater response\n",
       {}},
      // No updater: said once, as the next runs would only repeat it.
      {{}, "[qor-desktop] 无法获取更新程序: Updater does not have any endpoints set.\n", {}},
      {{}, "", {}},
  };
  for (const auto& c : cases) {
    // Deliveries pile up over the cases, so each case checks only the growth.
    const auto before = shell.delivered().size();
    config.updater.endpoints = c.endpoints;
    EXPECT_EQ(run_once(), c.out);
    const auto events = shell.delivered();
    if (c.payload) {
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back().event, "qor:update-available");
      EXPECT_EQ(events.back().payload.dump(), *c.payload);
    } else {
      EXPECT_EQ(events.size(), before);
    }
  }
}

// A page that subscribes later hears the last release announced, unless a later run found none:
// a release the feed withdrew is no news.
TEST_F(Notice, ALaterSubscriberHearsOnlyAReleaseStillOffered) {
  server.answer("/newer", {200, R"({"version":"0.2.2","url":"https://x/p","signature":"s"})"});
  server.answer("/current", {204, ""});
  // A failed check proves nothing about the release, so the one announced before it is still
  // heard; the 204 answer clears it.
  server.answer("/failing", {200, "not json"});
  struct Case {
    const char* then;
    bool heard;
  } cases[] = {{"/newer", true}, {"/failing", true}, {"/current", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    config.updater.endpoints = {server.url("/newer")};
    run_once();
    config.updater.endpoints = {server.url(c.then)};
    run_once();
    // Counted after both runs, so only what subscribing itself delivers makes the difference.
    const auto before = shell.delivered().size();
    shell->subscribe(shell.commit("main", "http://127.0.0.1:8080/later"), "qor:update-available");
    EXPECT_EQ(shell.delivered().size(), before + (c.heard ? 1 : 0));
  }
}

TEST_F(Notice, UnreachableFeedIsOneLine) {
  const test::ClosedPort closed;
  config.updater.endpoints = {closed.url("/latest.json")};
  const std::string out = run_once();
  // A find from position 0 that yields 0 is a prefix test; the port number that follows varies.
  EXPECT_EQ(out.rfind("[qor-desktop] 检查更新失败: Failed to connect to 127.0.0.1 port", 0), 0u)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST_F(Notice, StartUpRunThenPeriodicRunsThatNeverOverlap) {
  server.answer("/newer", {200, R"({"version":"0.2.2","url":"https://x/p","signature":"s"})"});
  config.updater.endpoints = {server.url("/newer")};
  std::atomic<int> periodic = 0;
  testing::internal::CaptureStdout();
  start_update_notices(shell, config, pool, std::chrono::milliseconds(20),
                       [&] { return ++periodic < 2; });
  // The start-up run and two periodic runs each announce the release once.
  shell.drain_until([&] { return periodic.load() == 2 && shell.delivered().size() == 3; });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[qor-desktop] 发现新版本 0.2.2\n[qor-desktop] 发现新版本 0.2.2\n"
            "[qor-desktop] 发现新版本 0.2.2\n");
  EXPECT_EQ(server.seen().size(), 3u);
}

}  // namespace
}  // namespace qor::app
