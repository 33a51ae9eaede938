// What the person sees while a page loads: a progress line for a load that takes a while, and a
// word when a page had to be loaded again because its process died.
#include <gtest/gtest.h>

#include "fake_shell.h"

namespace qor::shell {
namespace {

using test::FakeShell;

const std::string kServer = "http://127.0.0.1:5999/";
using Progress = std::vector<std::pair<std::string, std::optional<double>>>;

TEST(LoadProgress, ShownForALoadThatTakesAWhileUntilItsLoadEvent) {
  // Plays the moment passing: runs the pending 500 ms timer, or returns false when there is none.
  // The callback is copied out and its entry erased before the call, so the callback may set or
  // clear timers itself. Returning straight afterwards matters, since the erase ends the iterator
  // the loop stands on.
  const auto fire_progress = [](test::FakeBackend& native) {
    for (const auto& [id, timer] : native.timers) {
      if (timer.first == std::chrono::milliseconds(500)) {
        auto fn = timer.second;
        native.timers.erase(id);
        fn();
        return true;
      }
    }
    return false;
  };
  const struct {
    const char* name;
    // a_moment is handed in so that each row decides where in its load the 500 ms run out, if they
    // do at all.
    std::function<void(FakeShell&, std::function<bool()> a_moment)> load;
    Progress shown;
  } cases[] = {
      {"a quick load shows nothing",
       [](FakeShell& s, auto) {
         s->load_started("main", kServer);
         s->load_progress("main", 0.5);
         s.commit("main", kServer);
         s->load_finished("main");
       },
       {}},
      {"a slow one from the engine's figures to the load event, past its commit",
       [](FakeShell& s, auto a_moment) {
         s->load_started("main", kServer);
         // This figure comes before the timer fires, so it is held back and becomes the first one
         // shown. After that each figure goes straight through, the commit adds nothing, and the
         // load event sends nullopt to take the line down.
         s->load_progress("main", 0.1);
         EXPECT_TRUE(a_moment());
         s->load_progress("main", 0.4);
         s.commit("main", kServer);
         s->load_progress("main", 0.9);
         s->load_finished("main");
       },
       {{"main", 0.1}, {"main", 0.4}, {"main", 0.9}, {"main", std::nullopt}}},
      {"one that fails goes with its failure",
       [](FakeShell& s, auto a_moment) {
         s->load_started("main", kServer);
         // No figure has arrived by now, so the line starts at 0.0.
         EXPECT_TRUE(a_moment());
         s->load_failed("main", kServer, {LoadError::Refused, ""});
       },
       {{"main", 0.0}, {"main", std::nullopt}}},
      {"the next load starts from nothing",
       [](FakeShell& s, auto a_moment) {
         s->load_started("main", kServer);
         s->load_progress("main", 0.7);
         EXPECT_TRUE(a_moment());
         // Starting anew while the line is up takes it down first (nullopt). The second timer then
         // shows 0.0, not the 0.7 left from the earlier load.
         s->load_started("main", kServer + "b");
         EXPECT_TRUE(a_moment());
       },
       {{"main", 0.7}, {"main", std::nullopt}, {"main", 0.0}}},
      {"the client's own pages are there at once",
       [](FakeShell& s, auto a_moment) {
         s->load_started("main", "qor://localhost/index.html");
         // False means that no 500 ms timer was even set for this address.
         EXPECT_FALSE(a_moment());
       },
       {}},
      {"the panel's loads are the panel's",
       [](FakeShell& s, auto a_moment) {
         s->load_started("qor-panel", kServer);
         s->load_progress("qor-panel", 0.3);
         EXPECT_FALSE(a_moment());
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    FakeShell shell;
    ASSERT_TRUE(shell.create_window({"main", "T", "qor://localhost/index.html", {}, {}, {}}).ok());
    ASSERT_TRUE(shell.add_child_webview("main", {"qor-panel", kServer, {0, 0, 10, 10}}).ok());
    c.load(shell, [&] { return fire_progress(shell.backend()); });
    EXPECT_EQ(shell.backend().progress, c.shown);
    testing::internal::GetCapturedStdout();
  }
}

TEST(LoadProgress, APageLoadedAgainAfterItsProcessDiedSaysSo) {
  testing::internal::CaptureStdout();
  FakeShell shell;
  auto& native = shell.backend();
  ASSERT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
  shell.commit("main", kServer);
  shell->page_process_gone("main", "crashed");
  // The death only marks the window; the notice waits for the commit that brings the page back.
  EXPECT_TRUE(native.notices.empty());  // not before it is back
  shell.commit("main", kServer);
  ASSERT_EQ(native.notices.size(), 1u);
  EXPECT_EQ(native.notices[0].second, "页面出错，已重新载入：未保存的内容可能已丢失");
  // Said once: the next commit is the person's own.
  shell.commit("main", kServer + "b");
  EXPECT_EQ(native.notices.size(), 1u);
  // Loaded again, but it does not come back: the failure page says why instead.
  while (native.fire_next_timer()) {
  }
  shell->page_process_gone("main", "crashed");
  shell->load_started("main", kServer + "b");
  // The failure has to drop the pending notice. Neither the commit of the failure page nor the
  // later one of the page itself may raise the count above 1.
  ASSERT_TRUE(shell->load_failed("main", kServer + "b", {LoadError::Refused, ""}));
  shell.commit("main", "qor://localhost/failed.html");
  shell.commit("main", kServer + "b");
  EXPECT_EQ(native.notices.size(), 1u);
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace qor::shell
