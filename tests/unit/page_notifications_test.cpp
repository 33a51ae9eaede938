// The pages' notifications where the engine has no interface of its own: who may notify, what the
// desktop is asked to show and to take off, and who hears of a click or a close.
#include <gtest/gtest.h>

#include "common/assets.h"
#include "fake_shell.h"

namespace qor::shell {
namespace {

using test::FakeShell;

constexpr const char* kGranted = "http://work.example";

ShellOptions granting() {
  ShellOptions options;
  options.notifying_origins = {kGranted};
  return options;
}

// The main window on the workspace, with the panel over it, both showing `url`.
void open(FakeShell& shell, const std::string& url = std::string(kGranted) + "/") {
  shell.backend().notifying = true;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  ASSERT_TRUE(shell.add_child_webview("main", {"qor-panel", url, {0, 0, 10, 10}}).ok());
  shell.commit("main", url);
  shell.commit("qor-panel", url);
}

// A call of the interface from the document shown in `webview`, of `origin` as the engine names
// it (the one of its address when none): the reply, parsed.
json call(FakeShell& shell, std::string_view name, const json& args = nullptr,
          const char* webview = "main", std::optional<std::string> origin = std::nullopt) {
  std::vector<std::string> replies;
  const View& view = shell->views().at(webview);
  shell->message(webview, view.token, std::string(name), args.is_null() ? "" : args.dump(),
                 origin.value_or(test::origin_of(view.url)),
                 [&](std::string text) { replies.push_back(text); });
  EXPECT_EQ(replies.size(), 1u);
  return replies.empty() ? json() : json::parse(replies[0]);
}

std::uint64_t show(FakeShell& shell, const json& args, const char* webview = "main") {
  const json reply = call(shell, "notification:show", args, webview);
  EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  return reply["ok"].get<bool>() ? reply["value"]["id"].get<std::uint64_t>() : 0;
}

// What the documents heard of their notifications: web view, id and what happened.
std::vector<std::tuple<std::string, std::uint64_t, std::string>> heard(const FakeShell& shell) {
  std::vector<std::tuple<std::string, std::uint64_t, std::string>> out;
  for (const auto& d : shell.delivered()) {
    if (d.event == "notification") out.emplace_back(d.webview, d.payload["id"], d.payload["type"]);
  }
  return out;
}

TEST(PageNotifications, TheInterfaceComesOnlyWhereTheEngineHasNone) {
  for (const bool notifying : {false, true}) {
    SCOPED_TRACE(notifying);
    ShellOptions options = granting();
    options.notifying_origins.push_back("https://\u2028.example");
    FakeShell shell(options);
    shell.backend().notifying = notifying;
    ASSERT_TRUE(shell.create_window(test::main_window()).ok());
    ASSERT_TRUE(shell.add_child_webview("main", {"qor-panel", "http://a/", {}}).ok());
    // The interface, called with the origins that may notify there: none in the panel.
    std::string interface(assets::notifications_js());
    while (interface.back() == '\n') interface.pop_back();
    const std::vector<std::string> api{std::string(assets::page_api_js())};
    auto in_main = api, in_panel = api;
    if (notifying) {
      in_main.push_back(interface + R"((["http://work.example","https://\u2028.example"]);)"
                                    "\n");
      in_panel.push_back(interface + "([]);\n");
    }
    EXPECT_EQ(shell.find("main")->scripts, in_main);
    EXPECT_EQ(shell.find("qor-panel")->scripts, in_panel);
  }
}

TEST(PageNotifications, OnlyAGrantedWorkspaceInItsWindowMayNotify) {
  struct Case {
    const char* name;
    std::string url;
    const char* webview;
    bool allowed;
    std::optional<std::string> origin = std::nullopt;  // as the engine names it
    std::vector<std::string> granted = {kGranted};
  };
  const Case cases[] = {
      {"the granted workspace", std::string(kGranted) + "/chat", "main", true},
      {"another origin", "http://elsewhere.example/", "main", false},
      {"another port", "http://work.example:8080/", "main", false},
      {"another scheme", "https://work.example/", "main", false},
      {"the granted origin in the panel", std::string(kGranted) + "/", "qor-panel", false},
      {"the client's own page", "qor://localhost/index.html", "main", false},
      {"a sandboxed document at the granted address", std::string(kGranted) + "/", "main", false,
       "null"},
      {"a build that grants nothing", std::string(kGranted) + "/", "main", false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellOptions options;
    options.notifying_origins = c.granted;
    FakeShell shell(options);
    open(shell, c.url);
    EXPECT_EQ(call(shell, "notification:permission", nullptr, c.webview, c.origin)["value"],
              c.allowed ? "granted" : "denied");
    const json reply = call(shell, "notification:show", {{"title", "新消息"}, {"body", "明天见"}},
                            c.webview, c.origin);
    EXPECT_EQ(reply["ok"], c.allowed) << reply.dump();
    ASSERT_EQ(shell.backend().shown.size(), c.allowed ? 1u : 0u);
    if (c.allowed) {
      const auto& shown = shell.backend().shown[0];
      EXPECT_EQ(shown.window, "main");
      EXPECT_EQ(shown.id, reply["value"]["id"]);
      EXPECT_EQ(shown.notification.title, "新消息");
      EXPECT_EQ(shown.notification.body, "明天见");
    }
  }
}

TEST(PageNotifications, BadCallsAreRefusedAndNothingIsShown) {
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    std::string error;  // how it begins
  };
  const Case cases[] = {
      {"a title that is not text", "notification:show", R"({"title":5})",
       "invalid args for command `notification:show`: title, body, icon and tag must be text"},
      {"arguments that are not JSON", "notification:show", "{",
       "invalid args for command `notification:show`: "},
      {"arguments that are no object", "notification:show", R"(["title"])",
       "invalid args for command `notification:show`: expected an object"},
      {"a name the interface does not have", "notification:nothing", "",
       "Command notification:nothing not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell(granting());
    open(shell);
    std::vector<std::string> replies;
    shell->message("main", shell->views().at("main").token, c.command, c.args, kGranted,
                   [&](std::string text) { replies.push_back(text); });
    ASSERT_EQ(replies.size(), 1u);
    const json reply = json::parse(replies[0]);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with(c.error)) << reply.dump();
    EXPECT_TRUE(shell.backend().shown.empty());
  }
}

TEST(PageNotifications, WhereTheEngineNotifiesTheNamesAreTheHandlers) {
  FakeShell shell(granting());
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  shell.commit("main", std::string(kGranted) + "/");
  std::vector<std::string> handled;
  shell->set_command_handler([&](const Caller&, std::string_view name, std::string_view, Reply r) {
    handled.emplace_back(name);
    r(fail(refusal_text(name)));
  });
  EXPECT_EQ(call(shell, "notification:show", {{"title", "x"}})["ok"], false);
  EXPECT_EQ(handled, std::vector<std::string>{"notification:show"});
  EXPECT_TRUE(shell.backend().shown.empty());
}

TEST(PageNotifications, ATagReplacesAndClicksAndClosesReachTheirDocumentOnly) {
  FakeShell shell(granting());
  open(shell);
  auto& backend = shell.backend();
  const auto chat = show(shell, {{"title", "a"}, {"tag", "chat"}});
  const auto other = show(shell, {{"title", "b"}, {"tag", "mail"}});
  const auto untagged = show(shell, {{"title", "c"}});

  // The same tag: the old one leaves the desktop and its page hears that it closed.
  const auto again = show(shell, {{"title", "d"}, {"tag", "chat"}});
  EXPECT_EQ(backend.closed, std::vector<std::uint64_t>{chat});
  EXPECT_EQ(heard(shell), (decltype(heard(shell)){{"main", chat, "close"}}));

  // A click raises the window and reaches the page; the core's id again afterwards is unknown.
  shell->notification_clicked(other);
  EXPECT_EQ(backend.presented, std::vector<std::string>{"main"});
  EXPECT_EQ(std::get<2>(heard(shell).back()), "click");
  shell->notification_clicked(chat);
  EXPECT_EQ(backend.presented.size(), 1u);

  // Dismissed on the desktop: the page hears it once, and a click after it finds nothing.
  shell->notification_closed(other);
  shell->notification_clicked(other);
  EXPECT_EQ(heard(shell).back(), std::make_tuple(std::string("main"), other, std::string("close")));
  EXPECT_EQ(backend.presented.size(), 1u);

  // close(): only the document's own. The panel's document cannot close the workspace's.
  EXPECT_EQ(call(shell, "notification:close", {{"id", untagged}}, "qor-panel")["ok"], true);
  EXPECT_EQ(backend.closed.size(), 1u);
  EXPECT_EQ(call(shell, "notification:close", {{"id", untagged}})["ok"], true);
  EXPECT_EQ(backend.closed, (std::vector<std::uint64_t>{chat, untagged}));

  // The document goes: what it still shows goes with it, and nobody hears of it.
  const auto heard_before = heard(shell).size();
  shell.commit("main", std::string(kGranted) + "/other");
  EXPECT_EQ(backend.closed, (std::vector<std::uint64_t>{chat, untagged, again}));
  shell->notification_clicked(again);
  EXPECT_EQ(heard(shell).size(), heard_before);
  EXPECT_EQ(backend.presented.size(), 1u);
}

TEST(PageNotifications, AClosedWindowTakesItsNotificationsAlong) {
  FakeShell shell(granting());
  open(shell);
  const auto id = show(shell, {{"title", "a"}});
  ASSERT_TRUE(shell->close_webview("main").ok());
  EXPECT_EQ(shell.backend().closed, std::vector<std::uint64_t>{id});
}

TEST(PageNotifications, ANotificationTheDesktopRefusedReplacesNothing) {
  FakeShell shell(granting());
  open(shell);
  const auto first = show(shell, {{"title", "a"}, {"tag", "chat"}});
  shell.fail_next = "the notification service is away";
  const json reply = call(shell, "notification:show", {{"title", "b"}, {"tag", "chat"}});
  EXPECT_EQ(reply, (json{{"ok", false}, {"error", "the notification service is away"}}));
  EXPECT_TRUE(shell.backend().closed.empty());
  shell->notification_clicked(first);
  EXPECT_EQ(std::get<2>(heard(shell).back()), "click");
}

TEST(PageNotifications, AFloodIsPacedLoggedOnceAndEveryCallAnswered) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  ShellOptions options = granting();
  options.clock = [now] { return *now; };
  FakeShell shell(options);
  open(shell);
  auto& backend = shell.backend();

  testing::internal::CaptureStdout();
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 5000; ++i) {
    const json reply = call(shell, "notification:show", {{"title", std::to_string(i)}});
    if (reply["ok"].get<bool>()) {
      ids.push_back(reply["value"]["id"]);
    } else {
      EXPECT_EQ(reply["error"], kTooManyNotifications);
    }
  }
  // Still flooding a little later: one more gets through, and the run goes on unlogged.
  *now += kNotificationInterval;
  for (int i = 0; i < 100; ++i) {
    const json reply = call(shell, "notification:show", {{"title", "later"}});
    if (reply["ok"].get<bool>()) ids.push_back(reply["value"]["id"]);
  }
  const std::string logged =
      "[qor-desktop] " + std::string(kNotificationsDropped) + kGranted + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), logged);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kNotificationBurst) + 1);
  EXPECT_EQ(backend.shown.size(), ids.size());
  EXPECT_TRUE(backend.closed.empty());

  // At a person's pace up to the most shown at once; beyond it the oldest goes, and its page hears
  // so.
  while (ids.size() < kNotificationsShown) {
    *now += kNotificationInterval;
    ids.push_back(show(shell, {{"title", "paced"}}));
  }
  EXPECT_TRUE(backend.closed.empty());
  *now += kNotificationInterval;
  show(shell, {{"title", "one more"}});
  EXPECT_EQ(backend.closed, std::vector<std::uint64_t>{ids[0]});
  EXPECT_EQ(heard(shell).back(),
            std::make_tuple(std::string("main"), ids[0], std::string("close")));

  // Quiet for a whole burst's time: a new flood is logged again.
  *now += kNotificationBurst * kNotificationInterval;
  testing::internal::CaptureStdout();
  for (int i = 0; i <= kNotificationBurst; ++i) call(shell, "notification:show", {{"title", "x"}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), logged);
}

TEST(PageNotifications, TheDesktopGetsTextItCanShow) {
  FakeShell shell(granting());
  open(shell);
  // Megabytes of a character that takes three bytes: cut where a character begins.
  std::string title, body(8 << 20, 'x');
  for (int i = 0; i < (1 << 20); ++i) title += "新";
  show(shell, {{"title", title}, {"body", body}, {"tag", std::string(1 << 20, 't')}});
  ASSERT_EQ(shell.backend().shown.size(), 1u);
  const auto& shown = shell.backend().shown[0].notification;
  EXPECT_EQ(shown.title, title.substr(0, (kNotificationTitleBytes - 3) / 3 * 3) + "…");
  EXPECT_EQ(shown.body, body.substr(0, kNotificationBodyBytes - 3) + "…");
  EXPECT_LE(shown.tag.size(), kNotificationTagBytes);
  // Short text passes as it came.
  show(shell, {{"title", "新消息"}, {"body", "明天见"}});
  EXPECT_EQ(shell.backend().shown[1].notification.title, "新消息");
  EXPECT_EQ(shell.backend().shown[1].notification.body, "明天见");
}

}  // namespace
}  // namespace qor::shell
