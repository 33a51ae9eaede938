/*
 * Checks how a found release becomes an offer in the window, and what happens to that offer until
 * it is installed, put off or withdrawn. The wording and the install route are tested first, then
 * UpdateState alone, as a state machine fed by check results, choices and install progress. The
 * Offer fixture then joins UpdateOffer to a fake shell, a thread pool and an installer that fails,
 * so a choice made in the window can be followed to the message it ends in. Work posted to the
 * main thread has to be drained before the shown offer is read.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>

#include "app/update_offer.h"
#include "app/update_state.h"
#include "fake_shell.h"

namespace qor::app {
namespace {

using platform::BundleOwner;

// The route's text is empty exactly when the client can replace itself; otherwise it must name the
// way to get the release and its version. The third fact, set for the translocated app, overrules
// an owner of self.
TEST(InstallRoute, OnlyTheClientsOwnDirectorySaysInstallOtherwiseHowToGetTheRelease) {
  struct Case {
    InstallFacts facts;
    bool self;
    std::vector<std::string> says;
  } cases[] = {
      {{BundleOwner::self, "/opt/qor-desktop"}, true, {}},
      {{BundleOwner::package_manager, "/usr/lib/qor-desktop"}, false, {"软件包管理器", "0.2.2"}},
      {{BundleOwner::none, "/home/li/bin"}, false, {"/home/li/bin", "安装包", "0.2.2"}},
      // A translocated Mac app looks like its own bundle, and still cannot replace itself.
      {{BundleOwner::self, "/private/var/folders/x/AppTranslocation/y/d/A.app", true},
       false,
       {"“应用程序”", "0.2.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.facts.folder);
    const auto route = install_route(c.facts, "0.2.2");
    EXPECT_EQ(route.self, c.self);
    EXPECT_EQ(route.how.empty(), c.self);
    for (const auto& part : c.says) EXPECT_NE(route.how.find(part), std::string::npos) << route.how;
  }
}

// Known errors are matched to a plain opening sentence, and the text says "没有改动" only while the
// installed client is unchanged. A failed restart comes after the new version is in place, so that
// phrase must be absent there.
TEST(PlainFailure, SaysWhatWentWrongAndWhetherTheInstalledClientIsAsItWas) {
  struct Case {
    std::string error;
    std::string starts;
    bool untouched;
  } cases[] = {
      {"`Download request failed with status: 404 Not Found`", "更新失败：更新包下载失败", true},
      {"The signature verification failed", "更新失败：更新包没有通过签名校验", true},
      {"The package is signed as version 0.2.0, but the feed offers it as 0.2.2",
       "更新失败：更新包与更新服务器所说的版本或平台不符", true},
      {"An update is already being installed; wait for it to finish",
       "更新失败：另一个更新正在安装", true},
      // Already in words a person reads: as it is.
      {"磁盘空间不足", "更新失败：磁盘空间不足。", true},
      // The install went through; only the hand-over failed. Saying "unchanged" would be false.
      {"Failed to restart /opt/qor-desktop/qor-desktop: Permission denied", "新版本已经安装",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto text = plain_failure(c.error);
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_EQ(text.find("没有改动") != std::string::npos, c.untouched) << text;
    // The updater's own words stay, for whoever helps the person.
    if (c.error != "磁盘空间不足") {
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
  }
}

// The route of a client that can replace itself, with no instructions to show.
const InstallRoute kSelf{true, ""};

// The last two arguments of found say whether a granted page listens and whether the person asked.
// Asking wins over both a listening page and an earlier "稍后"; without it, either one holds the
// offer back. The return value must agree with offered().
TEST(UpdateState, WhenTheClientOffersARelease) {
  struct Case {
    const char* what;
    bool listens;
    bool asked;
    bool put_off_first;  // "稍后" on this version before the check
    bool offered;
  } cases[] = {
      {"nobody listens", false, false, false, true},
      {"a granted page listens", true, false, false, false},
      {"a granted page listens, the person asked", true, true, false, true},
      {"put off, a periodic check", false, false, true, false},
      {"put off, the person asked", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateState state("0.2.1");
    if (c.put_off_first) {
      state.found("0.2.2", "", kSelf, false, false);
      state.later();
    }
    EXPECT_EQ(state.found("0.2.2", "", kSelf, c.listens, c.asked), c.offered);
    EXPECT_EQ(state.offered(), c.offered);
  }
}

// A granted page that starts listening after the check hears the release itself (the last notice
// is kept for it): the client's own offer gives way, unless the person asked for it or acted on it.
TEST(UpdateState, AListeningPageTakesOverOnlyAnOfferNobodyAskedForOrActedOn) {
  // A true result means the offer was withdrawn in favour of the page. Starting an install counts
  // as acting on the offer, and still counts after the install fails, so the error message is not
  // taken away.
  UpdateState state("0.2.1");
  state.found("0.2.2", "", kSelf, false, false);
  EXPECT_TRUE(state.page_took_over());
  EXPECT_FALSE(state.offered());

  state.found("0.2.2", "", kSelf, true, true);
  EXPECT_FALSE(state.page_took_over());
  EXPECT_TRUE(state.offered());

  UpdateState failed("0.2.1");
  failed.found("0.2.2", "", kSelf, false, false);
  failed.installing();
  EXPECT_FALSE(failed.page_took_over());
  failed.install_failed("磁盘空间不足");
  EXPECT_FALSE(failed.page_took_over());
  EXPECT_TRUE(failed.offered());
}

// What is remembered is the version put off, not a general refusal: 0.2.2 stays hidden on the next
// check while 0.2.3 is offered. When the feed then reports nothing newer, current() withdraws the
// offer and clears the version.
TEST(UpdateState, LaterPutsOffThatVersionOnlyAndTheFeedCanWithdrawIt) {
  UpdateState state("0.2.1");
  ASSERT_TRUE(state.found("0.2.2", "", kSelf, false, false));
  state.later();
  EXPECT_FALSE(state.offered());
  EXPECT_FALSE(state.found("0.2.2", "", kSelf, false, false));
  // A newer release than the one put off is news.
  EXPECT_TRUE(state.found("0.2.3", "", kSelf, false, false));
  state.current();
  EXPECT_FALSE(state.offered());
  EXPECT_EQ(state.to_json()["state"], "current");
  EXPECT_EQ(state.to_json()["version"], nullptr);
  EXPECT_FALSE(state.may_install());
}

TEST(UpdateState, WhatTheOfferShowsThroughAnInstall) {
  UpdateState state("0.2.1");
  state.found("0.2.2", "更快的启动\n<b>不是标记</b>", kSelf, false, false);
  // The notes reach the view unchanged, with the tags as plain characters. The same view is edited
  // below and compared whole, so a field that changes unexpectedly at any of those steps fails the
  // test.
  shell::OfferView view{
      "发现新版本 0.2.2", "更快的启动\n<b>不是标记</b>", "", "安装并重启", "稍后", false};
  EXPECT_EQ(state.view(), view);
  ASSERT_TRUE(state.may_install());

  state.installing();
  EXPECT_FALSE(state.may_install());
  // 512 of 1024 bytes shows as 50%. Without a total there is no percentage, so 3 << 20 bytes shows
  // as 3 MB, and once the count reaches the total the message turns to checking and installing.
  state.progress(512, 1024);
  view.busy = true;
  view.message = "正在下载更新…（50%）";
  EXPECT_EQ(state.view(), view);
  state.progress(3 << 20, std::nullopt);
  EXPECT_EQ(state.view().message, "正在下载更新…（3 MB）");
  state.progress(1024, 1024);
  EXPECT_EQ(state.view().message, "正在校验并安装…");
  // A periodic check while the install runs changes nothing, nor does "稍后".
  state.current();
  state.later();
  EXPECT_TRUE(state.offered());
  EXPECT_TRUE(state.view().busy);
  EXPECT_EQ(state.to_json()["state"], "installing");

  // A failure ends the busy state, leaves its message in the offer and allows another try.
  state.install_failed("The signature verification failed");
  view.busy = false;
  view.message = plain_failure("The signature verification failed");
  EXPECT_EQ(state.view(), view);
  EXPECT_TRUE(state.may_install());
  EXPECT_EQ(state.to_json()["state"], "install-failed");
}

// An empty install label means no button; the instructions take the place of the message, and "稍后"
// remains.
TEST(UpdateState, WhereTheClientCannotReplaceItselfNoInstallButton) {
  UpdateState state("0.2.1");
  const InstallRoute elsewhere{false, "请通过软件包管理器升级到新版本 0.2.2。"};
  ASSERT_TRUE(state.found("0.2.2", "", elsewhere, false, false));
  const auto view = state.view();
  EXPECT_EQ(view.install, "");
  EXPECT_EQ(view.later, "稍后");
  EXPECT_EQ(view.message, elsewhere.how);
  EXPECT_FALSE(state.may_install());
  EXPECT_EQ(state.to_json()["installable"], false);
}

TEST(UpdateState, TheSettingsPagesLine) {
  UpdateState state("0.2.1");
  EXPECT_EQ(state.to_json()["state"], "unknown");
  state.checking();
  EXPECT_EQ(state.to_json()["summary"], "正在检查更新…");
  state.check_failed("Failed to connect to 127.0.0.1 port 9");
  EXPECT_EQ(state.to_json()["state"], "check-failed");
  EXPECT_EQ(state.to_json()["summary"], "上次检查更新失败：Failed to connect to 127.0.0.1 port 9");
  state.current();
  EXPECT_EQ(state.to_json()["summary"], "已是最新版本 0.2.1");
  // The page listens and nobody asked, so no offer is made, but the settings page must still
  // report the release as available.
  state.found("0.2.2", "修复", kSelf, true, false);
  const auto json = state.to_json();
  EXPECT_EQ(json["state"], "available");
  EXPECT_EQ(json["summary"], "发现新版本 0.2.2");
  EXPECT_EQ(json["current"], "0.2.1");
  EXPECT_EQ(json["notes"], "修复");
  EXPECT_EQ(json["installable"], true);
}

// The coordinator over the real shell core: the offer appears only where no page listens, the
// leave question comes before the install, a failure stays in the offer, and only the client's
// own page reaches the settings calls.
class Offer : public testing::Test {
 protected:
  // The members below, offer included, are already built when this body runs. The caller kept here
  // stands for a server page open in the main window.
  Offer() {
    config.identity.version = "0.2.1";
    EXPECT_TRUE(shell.create_window(test::main_window()).ok());
    workspace = shell.commit("main", "http://127.0.0.1:8080/");
  }

  static update::Release release(std::string version) {
    update::Release r;
    r.version = std::move(version);
    r.notes = "说明";
    return r;
  }
  void found(const std::string& version) {
    offer.checked(std::optional<update::Release>(release(version)));
    drain();
  }
  // Runs what was posted to the main thread so far.
  void drain() {
    // The flag is posted behind the work already queued, so once it is set that work has run.
    std::atomic<bool> done = false;
    shell->post([&] { done = true; });
    shell.drain_until([&] { return done.load(); });
  }
  // Null when no offer is shown. The pointer leads into the backend's map, so call this again
  // after each step instead of keeping the result.
  const shell::OfferView* shown() {
    const auto& offers = shell.backend().offers;
    const auto it = offers.find("main");
    return it == offers.end() ? nullptr : &it->second;
  }

  test::FakeShell shell;
  config::BuiltInConfig config;
  asio::thread_pool pool{2};
  shell::Caller workspace;
  std::atomic<int> installs = 0;
  std::string install_error = "磁盘空间不足";
  // Declared last, so it is built after the shell, config and pool it is given and destroyed
  // before them. The installer counts its runs, reports 10 of 100 and then fails.
  UpdateOffer offer{shell,
                    config,
                    pool,
                    {BundleOwner::self, "/opt/qor-desktop"},
                    [this](const CheckUpdateOptions::Progress& progress) -> Status {
                      ++installs;
                      progress(10, 100);
                      return fail(install_error);
                    }};
};

TEST_F(Offer, ShownWhereNoPageListensAndAGrantedListenerKeepsItsBusiness) {
  found("0.2.2");
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->title, "发现新版本 0.2.2");
  EXPECT_EQ(shown()->notes, "说明");

  offer.later();
  EXPECT_EQ(shown(), nullptr);
  // The next release is newer than the one put off, so only the new listener can explain why no
  // offer appears.
  shell->subscribe(workspace, "qor:update-available");
  found("0.2.3");
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(Offer, StayingOnThePageStartsNothingAndAFailureIsSaidInTheOffer) {
  found("0.2.2");
  shell.backend().leave_answer = false;
  shell->offer_chosen("main", shell::OfferChoice::Install);
  drain();
  EXPECT_EQ(shell.backend().leave_questions, 1);
  EXPECT_EQ(installs.load(), 0);
  EXPECT_FALSE(shown()->busy);

  shell.backend().leave_answer = true;
  shell->offer_chosen("main", shell::OfferChoice::Install);
  // The offer must be busy as soon as the choice is made, before the install has reported
  // anything; the wait that follows ends when the failure clears it.
  EXPECT_TRUE(shown()->busy);
  shell.drain_until([&] { return shown() && !shown()->busy; });
  EXPECT_EQ(installs.load(), 1);
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->message, plain_failure("磁盘空间不足"));
  EXPECT_FALSE(shown()->busy);

  shell->offer_chosen("main", shell::OfferChoice::Later);
  EXPECT_EQ(shown(), nullptr);
  found("0.2.2");
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(Offer, TheSettingsCallsAnswerTheClientsOwnPageOnly) {
  found("0.2.2");
  // Gives nothing when the call was not taken, which tells a refused name or caller apart from a
  // call answered with an error. The reply has to arrive before handle returns to be seen.
  const auto call = [&](const shell::Caller& caller, std::string_view name) {
    std::optional<Result<nlohmann::json>> answer;
    shell::Reply reply = [&](Result<nlohmann::json> r) { answer = std::move(r); };
    const bool taken = offer.handle(caller, name, reply);
    return taken ? answer : std::nullopt;
  };
  // A server page, granted or not, never reaches them: they are no command of the table.
  EXPECT_FALSE(call(workspace, "update_state"));
  EXPECT_FALSE(call(workspace, "install_update"));
  const auto settings = shell.commit("main", "qor://localhost/index.html");
  const auto state = call(settings, "update_state");
  ASSERT_TRUE(state && state->ok());
  EXPECT_EQ((**state)["summary"], "发现新版本 0.2.2");
  EXPECT_FALSE(call(settings, "update_state_x"));
  EXPECT_EQ(installs.load(), 0);
}

}  // namespace
}  // namespace qor::app
