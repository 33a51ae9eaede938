// The shell core's rules, over the in-memory backend: who receives an event, how a call is
// attributed and answered, which built-in pages are served, what each web view is given to run,
// and when the client ends.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

#include "common/assets.h"
#include "fake_shell.h"
#include "files.h"

namespace qor::shell {
namespace {

using test::FakeShell;

const WebViewOptions kPanel{"qor-panel", "http://127.0.0.1:8080/panel", {1, 2, 3, 4}};

struct EventCase {
  const char* name;
  std::function<void(FakeShell&)> steps;
  std::vector<std::string> receivers;  // the web views that hear "e", in delivery order
};

TEST(CoreEvents, OnlyTheSubscribedDocumentsStillShownHearAnEvent) {
  const auto listen = [](FakeShell& s, const char* view, const char* event = "e") {
    s->subscribe(s.commit(view, "http://127.0.0.1:8080/"), event);
  };
  const EventCase cases[] = {
      {"a subscribed document", [&](FakeShell& s) { listen(s, "main"); }, {"main"}},
      {"nobody subscribed", [](FakeShell& s) { s.commit("main", "http://a/"); }, {}},
      {"twice is once",
       [&](FakeShell& s) {
         const Caller c = s.commit("main", "http://a/");
         s->subscribe(c, "e");
         s->subscribe(c, "e");
       },
       {"main"}},
      {"another event", [&](FakeShell& s) { listen(s, "main", "f"); }, {}},
      {"a call attributed to the document before the last commit",
       [](FakeShell& s) {
         const Caller old = s.commit("main", "http://a/");
         s.commit("main", "http://b/");
         s->subscribe(old, "e");
       },
       {}},
      {"a subscription of a document navigated away from",
       [&](FakeShell& s) {
         listen(s, "main");
         s.commit("main", "http://b/");
       },
       {}},
      {"before any document was committed",
       [](FakeShell& s) {
         s->subscribe({"main", "main", "", 0, "null"}, "e");
       },
       {}},
      {"a web view that does not exist",
       [](FakeShell& s) {
         s->subscribe({"main", "nope", "http://a/", 1, "http://a"}, "e");
       },
       {}},
      {"two web views",
       [&](FakeShell& s) {
         ASSERT_TRUE(s.add_child_webview("main", kPanel).ok());
         listen(s, "main");
         listen(s, "qor-panel");
       },
       {"main", "qor-panel"}},
      {"a closed panel",
       [&](FakeShell& s) {
         ASSERT_TRUE(s.add_child_webview("main", kPanel).ok());
         listen(s, "qor-panel");
         ASSERT_TRUE(s->close_webview("qor-panel").ok());
       },
       {}},
      // The new panel counts its documents afresh; the old one's subscription must not carry over.
      {"a panel closed and opened again under its label",
       [&](FakeShell& s) {
         ASSERT_TRUE(s.add_child_webview("main", kPanel).ok());
         listen(s, "qor-panel");
         ASSERT_TRUE(s->close_webview("qor-panel").ok());
         ASSERT_TRUE(s.add_child_webview("main", kPanel).ok());
         s.commit("qor-panel", "http://127.0.0.1:8080/");
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(test::main_window()).ok());
    c.steps(shell);
    ASSERT_TRUE(shell->emit("e", {{"n", 1}}).ok());
    std::vector<std::string> heard;
    for (const auto& d : shell.delivered()) {
      EXPECT_EQ(d.event, "e");
      EXPECT_EQ(d.payload, json({{"n", 1}}));
      heard.push_back(d.webview);
    }
    EXPECT_EQ(heard, c.receivers);
  }
}

TEST(CoreEvents, TheDeliveryCarriesTheTokenOfTheDocumentThatSubscribed) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  shell->subscribe(shell.commit("main", "http://a/"), "e");
  const std::string token = shell->views().at("main").token;
  ASSERT_EQ(token.size(), 32u);
  ASSERT_TRUE(shell->emit("e", "</script>\u2028").ok());
  EXPECT_EQ(shell.backend().relay_scripts.back().second,
            Shell::event_script(token, "e", "</script>\u2028"));
}

// A call as the relay hands it over: the fields it sent, nullopt where one was not text.
struct CallCase {
  const char* name;
  std::optional<std::string> token;  // "current" stands for the committed document's token
  std::optional<std::string> command, args;
  std::string reply;  // the text the page receives
  bool handled;
};

TEST(CoreCalls, AttributedToTheCommittedDocumentAndAnsweredOnce) {
  const CallCase cases[] = {
      {"the document's own token", "current", "get_mode", "{}",
       R"({"ok":true,"value":{"url":"qor://localhost/index.html","document":2}})", true},
      {"no token", std::nullopt, "get_mode", "{}",
       R"({"ok":false,"error":"Command get_mode not allowed by ACL"})", false},
      {"the previous document's token", "previous", "get_mode", "{}",
       R"({"ok":false,"error":"Command get_mode not allowed by ACL"})", false},
      {"an empty token", "", "x", "{}", R"({"ok":false,"error":"Command x not allowed by ACL"})",
       false},
      {"a name that is not text", "current", std::nullopt, "{}",
       R"({"ok":false,"error":"invalid call: the name and the arguments must be text"})", false},
      {"arguments that are not text", "current", "get_mode", std::nullopt,
       R"({"ok":false,"error":"invalid call: the name and the arguments must be text"})", false},
      {"invalid UTF-8 in the refused name", std::nullopt, "a\xff", "",
       R"({"ok":false,"error":"Command a� not allowed by ACL"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(test::main_window()).ok());
    shell.commit("main", "http://a/");
    const std::string previous = shell->views().at("main").token;
    shell.commit("main", "qor://localhost/index.html");
    const std::string current = shell->views().at("main").token;
    bool handled = false;
    shell->set_command_handler(
        [&](const Caller& caller, std::string_view, std::string_view, Reply reply) {
          handled = true;
          EXPECT_EQ(caller.window, "main");
          EXPECT_EQ(caller.webview, "main");
          reply(json{{"url", caller.url}, {"document", caller.document}});
        });
    std::optional<std::string> token = c.token;
    if (token == "current") token = current;
    if (token == "previous") token = previous;
    std::vector<std::string> replies;
    shell->message("main", token, c.command, c.args, "qor://localhost",
                   [&](std::string text) { replies.push_back(std::move(text)); });
    EXPECT_EQ(handled, c.handled);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(json::parse(replies[0]), json::parse(c.reply));
  }
}

TEST(CoreCalls, TheRelaysOneTextIsSplitByTheNamesLength) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::optional<std::array<std::string_view, 4>> parts;  // token, origin, name, args
  } cases[] = {
      {"t\nhttp://a\n8\nget_mode\n{}", {{"t", "http://a", "get_mode", "{}"}}},
      // The name's own line breaks and NULs, and the arguments', stay where they are.
      {"t\no\n4\na\nb\0\n{\"x\":\"\n\"}"sv, {{"t", "o", "a\nb\0"sv, "{\"x\":\"\n\"}"}}},
      // Counted in UTF-16: a character beyond the BMP is two units, others one.
      {"t\no\n4\n名😀x\n", {{"t", "o", "名😀x", ""}}},
      {"\n\n0\n\n", {{"", "", "", ""}}},
      {"t\no\n1\n😀\n", std::nullopt},   // a length ending inside a pair
      {"t\no\n2\n😀x\n", std::nullopt},  // the name runs on past its length
      {"t\no\n9\nabc", std::nullopt},
      {"t\no\n1\n\x80\n", std::nullopt},
      {"t\no\n\nx\n", std::nullopt},
      {"t\no\n-1\nx\n", std::nullopt},
      {"t\no\n1x\nx\n", std::nullopt},
      {"t\no\n12345678901\nx\n", std::nullopt},
      {"t\no", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto call = split_relay_call(c.text);
    ASSERT_EQ(call.has_value(), c.parts.has_value());
    if (!call) continue;
    EXPECT_EQ((std::array{call->token, call->origin, call->name, call->args}), *c.parts);
  }

  // Through the shell: the origin the engine names wins over the relay's; no call, no command.
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  shell.commit("main", "qor://localhost/index.html");
  std::vector<std::string> origins;
  shell->set_command_handler(
      [&](const Caller& caller, std::string_view, std::string_view, Reply reply) {
        origins.push_back(caller.origin);
        reply(json(nullptr));
      });
  const std::string token = shell->views().at("main").token;
  std::vector<std::string> replies;
  const auto into = [&](std::string text) { replies.push_back(std::move(text)); };
  shell->message("main", token + "\nqor://relay\n1\nx\n", std::nullopt, into);
  shell->message("main", token + "\nqor://relay\n1\nx\n", "qor://engine", into);
  shell->message("main", token + "\nqor://relay\n2\nx\n", std::nullopt, into);
  EXPECT_EQ(origins, (std::vector<std::string>{"qor://relay", "qor://engine"}));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(
      json::parse(replies[2]),
      json({{"ok", false}, {"error", "invalid call: the name and the arguments must be text"}}));
}

TEST(CoreCalls, AReplyFromAWorkerReachesThePageOnTheMainThread) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  shell.commit("main", "qor://localhost/index.html");
  shell->set_command_handler([](const Caller&, std::string_view, std::string_view, Reply reply) {
    std::thread([reply] { reply(fail("它失败了")); }).detach();
  });
  std::vector<std::string> replies;
  std::thread::id answered_on;
  shell->message("main", shell->views().at("main").token, std::string("x"), std::string(),
                 "qor://localhost", [&](std::string text) {
                   answered_on = std::this_thread::get_id();
                   replies.push_back(std::move(text));
                 });
  shell.drain_until([&] { return !replies.empty(); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0]), json::parse(R"({"ok":false,"error":"它失败了"})"));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(CoreCalls, WithoutAHandlerEveryNameIsNotFound) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  shell.commit("main", "qor://localhost/index.html");
  std::string reply;
  shell->message("main", shell->views().at("main").token, std::string("get_mode"), std::string(),
                 "qor://localhost", [&](std::string text) { reply = text; });
  EXPECT_EQ(json::parse(reply),
            json::parse(R"({"ok":false,"error":"Command get_mode not found"})"));
}

// Who may take a web view to the client's own pages: the client itself (start-up, its keys and
// the failure page) and its own pages in their window; never a server page, a redirect or the
// panel.
TEST(CoreNavigation, OnlyTheClientAndItsOwnPagesReachItsPages) {
  const std::string settings = "qor://localhost/index.html";
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  const auto may = [&](const std::string& view, const std::string& to, bool redirect = false) {
    return shell->may_navigate(view, to, {redirect});
  };
  EXPECT_TRUE(may("main", settings)) << "start-up";
  shell.commit("main", settings);
  EXPECT_TRUE(may("main", "qor://localhost/failed.html")) << "from the settings page";
  EXPECT_FALSE(may("main", settings, true)) << "a redirect, even from the settings page";

  shell.commit("main", "http://server/");
  for (const char* to :
       {settings.c_str(), "QOR://LOCALHOST/", "qor:x", "qor://other/", "qor://localhost:1/"}) {
    EXPECT_FALSE(may("main", to)) << to << " from a server page";
  }
  EXPECT_TRUE(may("main", "http://elsewhere/"));
  EXPECT_TRUE(may("main", "about:blank"));

  shell->action(shell::Action::Settings);
  EXPECT_FALSE(may("main", "qor://localhost/failed.html")) << "not where the client went";
  EXPECT_FALSE(may("main", settings, true)) << "the server's redirect is not the client's load";
  EXPECT_TRUE(may("main", settings)) << "the settings key";
  EXPECT_FALSE(may("main", settings)) << "once";

  shell->action(shell::Action::Back);
  EXPECT_TRUE(may("main", settings)) << "the user's way back";
  shell->action(shell::Action::Forward);
  shell.commit("main", "http://server/2");
  EXPECT_FALSE(may("main", settings)) << "a commit ends what the client had started";

  ASSERT_TRUE(
      shell->add_child_webview("main", {"qor-panel", "http://server/p", {0, 0, 9, 9}}).ok());
  shell.commit("qor-panel", settings);
  EXPECT_FALSE(may("qor-panel", settings)) << "the panel, whatever it shows";
  EXPECT_TRUE(may("qor-panel", "https://server/q"));
}

TEST(CorePages, OnlyTheClientsOwnOriginServesItsPages) {
  ShellOptions options;
  options.asset = [](std::string_view path) -> std::optional<std::string_view> {
    if (path == "/index.html") return "<!doctype html>";
    if (path == "/app.js" || path == "/a.css" || path == "/i.png" || path == "/data.bin") {
      return "x";
    }
    return std::nullopt;
  };
  FakeShell shell(options);
  const struct {
    const char* url;
    int status;
    const char* type;
  } cases[] = {
      {"qor://localhost/index.html", 200, "text/html; charset=utf-8"},
      {"qor://localhost/index.html?mode=local#top", 200, "text/html; charset=utf-8"},
      {"qor://localhost/app.js", 200, "text/javascript; charset=utf-8"},
      {"qor://localhost/a.css", 200, "text/css; charset=utf-8"},
      {"qor://localhost/i.png", 200, "image/png"},
      {"qor://localhost/data.bin", 200, "application/octet-stream"},
      {"qor://localhost/missing.html", 404, "text/plain; charset=utf-8"},
      {"qor://localhost/", 404, "text/plain; charset=utf-8"},
      {"qor://localhost:80/index.html", 404, "text/plain; charset=utf-8"},
      {"qor://user@localhost/index.html", 404, "text/plain; charset=utf-8"},
      {"qor://localhost.evil/index.html", 404, "text/plain; charset=utf-8"},
      {"qor://other/index.html", 404, "text/plain; charset=utf-8"},
      {"qor:///index.html", 404, "text/plain; charset=utf-8"},
      {"http://localhost/index.html", 404, "text/plain; charset=utf-8"},
      {"not a url", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const Page page = shell->page(c.url);
    EXPECT_EQ(page.status, c.status) << c.url;
    EXPECT_EQ(page.content_type, c.type) << c.url;
    if (c.status == 200) {
      EXPECT_FALSE(page.body.empty()) << c.url;
    }
  }
}

TEST(CoreWebViews, EveryWebViewGetsThePageApiAndOnlyTheWindowItsOwnScripts) {
  ShellOptions options;
  options.webview_scripts = {"links"};
  FakeShell shell(options);
  auto window = test::main_window();
  window.page_scripts = {"scrollbars", "zoom"};
  ASSERT_TRUE(shell.create_window(window).ok());
  ASSERT_TRUE(shell.add_child_webview("main", kPanel).ok());
  const std::string api(assets::page_api_js());
  EXPECT_EQ(shell.find("main")->scripts,
            (std::vector<std::string>{api, "links", "scrollbars", "zoom"}));
  EXPECT_EQ(shell.find("qor-panel")->scripts, (std::vector<std::string>{api, "links"}));
  EXPECT_EQ(shell.find("qor-panel")->bounds.w, 3);
}

TEST(CoreWebViews, LabelsAreUniqueAndAFailedPrimitiveLeavesNoTrace) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  EXPECT_EQ(shell.create_window(test::main_window()).error(),
            "a window with label main already exists");
  EXPECT_EQ(shell.add_child_webview("main", {"main", "http://a/", {}}).error(),
            "a web view with label main already exists");
  EXPECT_EQ(shell.add_child_webview("aux", kPanel).error(), "no window with label aux");
  shell.fail_next = "no memory";
  EXPECT_EQ(shell.add_child_webview("main", kPanel).error(), "no memory");
  EXPECT_FALSE(shell->window_of("qor-panel"));
  EXPECT_EQ(shell->eval("qor-panel", "1").error(), "no web view with label qor-panel");
  ASSERT_TRUE(shell.add_child_webview("main", kPanel).ok());
  shell.fail_next = "cannot move";
  EXPECT_EQ(shell->set_webview_size("qor-panel", 9, 9).error(), "cannot move");
  EXPECT_EQ(shell->views().at("qor-panel").bounds.w, 3);  // unchanged by the failure
  EXPECT_EQ(shell->webviews_in("main"), (std::vector<std::string>{"main", "qor-panel"}));
}

TEST(CoreWindows, ClosingTheMainWindowEndsTheClientAndForgetsItsWebViews) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  ASSERT_TRUE(shell.create_window({"aux", "Aux", "http://a/", {}, {}, {}}).ok());
  ASSERT_TRUE(shell.add_child_webview("main", kPanel).ok());

  ASSERT_TRUE(shell->close_webview("aux").ok());
  EXPECT_EQ(shell.backend().quits, 0);
  EXPECT_FALSE(shell->has_window("aux"));

  shell->window_closed("nothing");  // a window the core never made
  EXPECT_EQ(shell.backend().quits, 0);

  ASSERT_TRUE(shell->close_webview("main").ok());
  EXPECT_EQ(shell.backend().quits, 1);
  EXPECT_FALSE(shell->has_window("main"));
  EXPECT_TRUE(shell->views().empty());
}

}  // namespace
}  // namespace qor::shell

namespace qor::shell {
namespace {

using test::FakeShell;

const std::string kFailure = "qor://localhost/failed.html";
const std::string kServer = "http://127.0.0.1:5999/";

// The client in server mode on kServer, the workspace.
ShellOptions on_workspace_server() {
  ShellOptions options;
  options.workspace = [] { return std::optional<std::string>(kServer); };
  return options;
}

// The main window on the workspace's server, whose first load has just failed as `kind`.
struct Failed {
  explicit Failed(LoadError::Kind kind = LoadError::Refused) : shell(on_workspace_server()) {
    EXPECT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
    shell->load_started("main", kServer);
    handled = shell->load_failed("main", kServer, {kind, "Connection refused"});
  }
  test::FakeBackend& native() { return shell.backend(); }
  // What the failure page, once committed, learns from the client.
  json asked(const std::string& name = "load_failure") {
    if (shell->views().at("main").url != kFailure) shell.commit("main", kFailure);
    std::string reply;
    shell->message("main", shell->views().at("main").token, name, std::string(), "qor://localhost",
                   [&](std::string text) { reply = std::move(text); });
    return json::parse(reply)["value"];
  }
  std::vector<std::chrono::milliseconds> delays() {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [id, timer] : native().timers) out.push_back(timer.first);
    return out;
  }
  FakeShell shell;
  bool handled = false;
};

TEST(CoreFailure, AFailedLoadShowsTheFailurePageAndRetriesWithBackoff) {
  testing::internal::CaptureStdout();
  Failed f;
  EXPECT_TRUE(f.handled);
  EXPECT_EQ(f.native().navigations.back(), std::make_pair(std::string("main"), kFailure));
  const json told = f.asked();
  EXPECT_EQ(told["url"], kServer);
  EXPECT_EQ(told["address"], kServer);
  EXPECT_EQ(told["kind"], "refused");
  EXPECT_EQ(told["reason"], "Connection refused");
  EXPECT_EQ(told["heading"], "无法连接到工作区服务器");
  EXPECT_EQ(told["workspace"], true);
  EXPECT_EQ(told["tries"], 1);
  EXPECT_EQ(told["retryIn"], 5);
  EXPECT_EQ(told["back"], false);  // nothing before it
  // Each retry loads the server again while the failure page stays; each failure waits longer,
  // and the workspace is tried for good.
  const long expected[] = {5, 10, 20, 40, 60, 60};
  for (long seconds : expected) {
    ASSERT_EQ(f.delays(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(seconds)});
    const auto loads = f.native().navigations.size();
    ASSERT_TRUE(f.native().fire_next_timer());
    EXPECT_EQ(f.native().navigations.size(), loads + 1);
    EXPECT_EQ(f.native().navigations.back().second, kServer);
    f.shell->load_started("main", kServer);
    EXPECT_TRUE(f.shell->load_failed("main", kServer, {LoadError::Refused, ""}));
  }
  EXPECT_EQ(f.asked()["tries"], 7);
  // The server answers: its page replaces the failure page and nothing is retried any more.
  f.shell.commit("main", kServer);
  EXPECT_TRUE(f.native().timers.empty());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[qor-desktop] 加载失败（无法连接到工作区服务器）: http://127.0.0.1:5999/ "
                      "(refused: Connection refused)\n",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find("不再自动重试"), std::string::npos);
}

// The page names the server as the person typed it, not in its encoded form.
TEST(CoreFailure, TheAddressShowsAnInternationalHostInUnicode) {
  const std::string server = "http://xn--fiqs8s.xn--0zwm56d:5999/";
  FakeShell shell;
  ASSERT_TRUE(shell.create_window({"main", "T", server, {}, {}, {}}).ok());
  shell->load_started("main", server);
  ASSERT_TRUE(shell->load_failed("main", server, {LoadError::NameNotFound, ""}));
  shell.commit("main", kFailure);
  std::string reply;
  shell->message("main", shell->views().at("main").token, "load_failure", std::string(),
                 "qor://localhost", [&](std::string text) { reply = std::move(text); });
  const json told = json::parse(reply)["value"];
  EXPECT_EQ(told["url"], server);
  EXPECT_EQ(told["address"], "http://中国.测试:5999/");
}

TEST(CoreFailure, WhatCountsAsAFailure) {
  const struct {
    const char* name;
    std::string webview, url;
    LoadError::Kind kind;
    std::string before;  // what the main window shows when the load fails; "" for nothing yet
    bool handled, shown;
  } cases[] = {
      {"refused", "main", kServer, LoadError::Refused, kServer, true, true},
      {"name not found", "main", kServer, LoadError::NameNotFound, "", true, true},
      {"TLS", "main", kServer, LoadError::Tls, kServer, true, true},
      {"other", "main", kServer, LoadError::Other, kServer, true, true},
      {"stopped by the user or a new navigation", "main", kServer, LoadError::Cancelled, kServer,
       false, false},
      {"the client's own page", "main", "qor://localhost/index.html", LoadError::Other, "", false,
       false},
      {"in the panel", "qor-panel", kServer, LoadError::Refused, kServer, false, false},
      // No fault of the server's: the page stays, without the engine's error page over it.
      {"what the web view cannot show", "main", "mailto:a@example.com", LoadError::CannotShow,
       kServer, true, false},
      {"the same in the panel", "qor-panel", "mailto:a@example.com", LoadError::CannotShow, kServer,
       true, false},
      // Unless there is no page to stay on.
      {"the client's first load", "main", "mailto:a@example.com", LoadError::CannotShow, "", true,
       true},
      {"a retry from the failure page", "main", "mailto:a@example.com", LoadError::CannotShow,
       kFailure, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    FakeShell shell;
    ASSERT_TRUE(shell.create_window({"main", "T", "qor://localhost/index.html", {}, {}, {}}).ok());
    ASSERT_TRUE(shell.add_child_webview("main", kPanel).ok());
    if (!c.before.empty()) shell.commit("main", c.before);
    const auto loads = shell.backend().navigations.size();
    EXPECT_EQ(shell->load_failed(c.webview, c.url, {c.kind, "x"}), c.handled);
    const bool loaded_failure_page = shell.backend().navigations.size() > loads &&
                                     shell.backend().navigations.back().second == kFailure;
    EXPECT_EQ(loaded_failure_page, c.shown && c.before != kFailure);
    // What the failure page, shown now or already, tells of it.
    shell.commit("main", kFailure);
    std::string reply;
    shell->message("main", shell->views().at("main").token, std::string("load_failure"),
                   std::string(), "qor://localhost", [&](std::string text) { reply = text; });
    EXPECT_EQ(json::parse(reply)["value"].is_object(), c.shown);
    testing::internal::GetCapturedStdout();
  }
}

TEST(CoreFailure, AServerThatNeverAnswersTimesOut) {
  ShellOptions options;
  options.load_timeout = std::chrono::milliseconds(1234);
  FakeShell shell(options);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
  shell->load_started("main", kServer);
  // The progress line, the watch, and the word that the window is connecting.
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& [id, timer] : shell.backend().timers) delays.push_back(timer.first);
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                            std::chrono::milliseconds(1234),
                                                            std::chrono::milliseconds(800)}));
  // A commit in time ends the watch; the load event ends the wait for the progress line.
  shell.commit("main", kServer);
  shell->load_finished("main");
  EXPECT_TRUE(shell.backend().timers.empty());
  // A commit that never comes: the load is stopped and the failure page tells why.
  shell->load_started("main", kServer);
  ASSERT_TRUE(shell.backend().fire_next_timer());
  ASSERT_TRUE(shell.backend().fire_next_timer());
  ASSERT_TRUE(shell.backend().fire_next_timer());
  const auto& loads = shell.backend().navigations;
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(loads[loads.size() - 2].second, "stop");
  EXPECT_EQ(loads.back().second, kFailure);
  // The cancellation that the stop causes is not a second failure.
  EXPECT_FALSE(shell->load_failed("main", kServer, {LoadError::Cancelled, ""}));
  shell.commit("main", kFailure);
  std::string reply;
  shell->message("main", shell->views().at("main").token, std::string("load_failure"),
                 std::string(), "qor://localhost", [&](std::string text) { reply = text; });
  EXPECT_EQ(json::parse(reply)["value"]["kind"], "timed-out");
  EXPECT_EQ(json::parse(reply)["value"]["timeout"], 1);
  testing::internal::GetCapturedStdout();
}

TEST(CoreFailure, RetriesAtOnceOnRequestReloadOrANetworkThatCameBack) {
  const struct {
    const char* name;
    std::function<void(Failed&)> ask;
  } cases[] = {
      {"the page's retry button", [](Failed& f) { EXPECT_EQ(f.asked("retry_load"), nullptr); }},
      {"F5 or Ctrl+R",
       [](Failed& f) {
         f.shell.commit("main", kFailure);
         f.shell->action(Action::Reload);
       }},
      {"the network came back", [](Failed& f) { f.shell->network_changed(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    Failed f;
    c.ask(f);
    EXPECT_EQ(f.native().navigations.back().second, kServer);
    EXPECT_TRUE(f.native().timers.empty());  // the scheduled retry is not also made
    testing::internal::GetCapturedStdout();
  }
}

TEST(CoreFailure, TheFailurePageLearnsNothingWhenNothingFailedAndOthersLearnNothing) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  bool handled = false;
  shell->set_command_handler([&](const Caller&, std::string_view, std::string_view, Reply reply) {
    handled = true;
    reply(json("handler"));
  });
  // Navigated to without a failure, by the user or by a page: no address, no reason.
  shell.commit("main", kFailure);
  std::string reply;
  const auto ask = [&](std::string_view name) {
    shell->message("main", shell->views().at("main").token, std::string(name), std::string(),
                   "qor://localhost", [&](std::string text) { reply = text; });
  };
  ask("load_failure");
  EXPECT_EQ(json::parse(reply), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_FALSE(handled);
  // Any other page asking goes to the command handler like any call.
  shell.commit("main", "http://127.0.0.1:8080/");
  ask("load_failure");
  EXPECT_TRUE(handled);
}

// What the web view cannot show (mail and telephone links, other programs' schemes) is never left
// to the engine, whose failed load would take the page with it: the person's mail and telephone
// links go to the system, anything else is refused with a log line.
TEST(CoreNavigation, AnAddressTheWebViewCannotShowNeverLeavesThePage) {
  const struct {
    const char* name;
    std::string webview, url;
    bool by_person, shown;
    bool allowed;
    std::string opened, logged;
  } cases[] = {
      {"a mail link the person clicked", "main", "mailto:a@example.com?subject=hi", true, false,
       false, "mailto:a@example.com?subject=hi", ""},
      {"a telephone link", "main", "tel:+861234", true, false, false, "tel:+861234", ""},
      {"in the panel", "qor-panel", "mailto:a@example.com", true, false, false,
       "mailto:a@example.com", ""},
      {"a mail address a script went to", "main", "mailto:a@example.com?body=x", false, false,
       false, "", "未打开链接（没有用户操作）: mailto:a@example.com"},
      {"another program's scheme", "main", "zoommtg://join?pwd=secret", true, false, false, "",
       "未打开链接（不支持的地址）: zoommtg://join"},
      {"a scheme written in capitals", "main", "MAILTO:a@example.com", true, false, false,
       "MAILTO:a@example.com", ""},
      {"what the web view shows", "main", "https://example.com/", true, true, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> opened;
    ShellOptions options;
    options.open_outside = [&](std::string url) { opened.push_back(std::move(url)); };
    FakeShell shell(options);
    ASSERT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
    ASSERT_TRUE(shell.add_child_webview("main", kPanel).ok());
    ASSERT_TRUE(shell->may_navigate("main", kServer, {}));  // the client's first load
    testing::internal::CaptureStdout();
    EXPECT_EQ(shell->may_navigate(c.webview, c.url, {false, c.by_person, c.shown}), c.allowed);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened,
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
    EXPECT_EQ(out, c.logged.empty() ? "" : "[qor-desktop] " + c.logged + "\n");
  }

  // The client's own load is its to make: the engine fails it, and the failure page says so.
  FakeShell shell;
  ASSERT_TRUE(shell.create_window({"main", "T", "mailto:a@example.com", {}, {}, {}}).ok());
  EXPECT_TRUE(shell->may_navigate("main", "mailto:a@example.com", {false, false, false}));
}

TEST(CoreActions, KeysActOnTheMainWindow) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
  shell.commit("main", kServer);
  for (const Action a : {Action::Settings, Action::Reload, Action::Back, Action::Forward}) {
    shell->action(a);
  }
  using Nav = std::pair<std::string, std::string>;
  EXPECT_EQ(shell.backend().navigations, (std::vector<Nav>{{"main", "qor://localhost/index.html"},
                                                           {"main", "reload"},
                                                           {"main", "back"},
                                                           {"main", "forward"}}));
}

TEST(CoreActions, ShowLogShowsTheFolderWithOrWithoutAWindow) {
  int shown = 0;
  ShellOptions options;
  options.show_log = [&] { ++shown; };
  FakeShell shell(options);
  shell->action(Action::ShowLog);
  ASSERT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
  shell->action(Action::ShowLog);
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(shell.backend().navigations.empty());
}

TEST(CoreWebViews, TheBackgroundMatchesThePageUntilItPaints) {
  const Color dark{15 / 255.0, 17 / 255.0, 21 / 255.0}, white{1, 1, 1};
  const std::string settings = "qor://localhost/index.html";
  const struct {
    const char* name;
    std::string first;
    std::function<void(FakeShell&)> then;
    Color expected;
  } cases[] = {
      {"the settings page from the start", settings, nullptr, dark},
      {"a server page from the start", kServer, nullptr, white},
      {"a load towards the server", settings,
       [](FakeShell& s) { s->load_started("main", kServer); }, white},
      {"a load towards the client's page", kServer,
       [&](FakeShell& s) { s->load_started("main", settings); }, dark},
      // A page's script reports its load's start under the address it leaves.
      {"a server page committed after a start reported late", settings,
       [&](FakeShell& s) {
         s->load_started("main", settings);
         s.commit("main", kServer);
       },
       white},
      {"the failure page committed", kServer, [](FakeShell& s) { s.commit("main", kFailure); },
       dark},
      {"the panel's commit leaves the window alone", settings,
       [](FakeShell& s) {
         s.commit("main", "qor://localhost/index.html");
         s.commit("qor-panel", kServer);
       },
       dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    ASSERT_TRUE(shell.create_window({"main", "T", c.first, {}, {}, {}}).ok());
    ASSERT_TRUE(shell.add_child_webview("main", kPanel).ok());
    if (c.then) c.then(shell);
    const auto& set = shell.backend().backgrounds;
    EXPECT_EQ(set.contains("main") ? set.at("main") : shell.backend().windows[0].view.background,
              c.expected);
  }
}

TEST(CoreWebViews, NewWindowsThePersonAskedForGoToTheClientNeverToAWebView) {
  std::vector<std::string> asked;
  ShellOptions options;
  options.open_outside = [&](std::string url) { asked.push_back(std::move(url)); };
  FakeShell shell(options);
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  testing::internal::CaptureStdout();
  shell->new_window_requested("main", "https://example.com/", true);
  shell->new_window_requested("main", "ftp://example.com/", true);
  shell->new_window_requested("main", "https://u:p@example.com/a?token=t", false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[qor-desktop] 未打开新窗口（没有用户操作）: https://example.com/a\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com/", "ftp://example.com/"}));
  EXPECT_EQ(shell.views.size(), 1u);
}

TEST(CoreEvents, AnAnnouncementReachesADocumentThatListensLaterOnce) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  const json first = {{"version", "0.2.2"}}, last = {{"version", "0.2.3"}};
  ASSERT_TRUE(shell->announce("update", first).ok());
  ASSERT_TRUE(shell->announce("update", last).ok());
  ASSERT_TRUE(shell->emit("other", json(1)).ok());
  const Caller page = shell.commit("main", kServer);
  shell->subscribe(page, "other");
  shell->subscribe(page, "update");
  shell->subscribe(page, "update");
  ASSERT_EQ(shell.delivered().size(), 1u);
  EXPECT_EQ(shell.delivered()[0].event, "update");
  EXPECT_EQ(shell.delivered()[0].payload, last);
  // The next document hears it again, once; a live one hears the next as any event.
  shell->subscribe(shell.commit("main", kServer), "update");
  ASSERT_TRUE(shell->announce("update", first).ok());
  ASSERT_EQ(shell.delivered().size(), 3u);
  EXPECT_EQ(shell.delivered()[2].payload, first);
}

TEST(CoreFailure, AGatewayErrorOfTheMainPageIsAFailure) {
  const struct {
    std::string webview;
    int status;
    std::string shown;  // the status line on the failure page, empty when the server's page shows
  } cases[] = {
      {"main", 502, "502 Bad Gateway"},
      {"main", 503, "503 Service Unavailable"},
      {"main", 504, "504 Gateway Timeout"},
      {"main", 500, ""},
      {"main", 404, ""},
      {"main", 200, ""},
      {"qor-panel", 503, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.webview + " " + std::to_string(c.status));
    testing::internal::CaptureStdout();
    FakeShell shell;
    ASSERT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
    ASSERT_TRUE(shell.add_child_webview("main", kPanel).ok());
    shell->load_started(c.webview, kServer);
    EXPECT_EQ(shell->http_status(c.webview, kServer, c.status), !c.shown.empty());
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.shown.empty()) {
      EXPECT_NE(
          shell.backend().navigations.empty() ? "" : shell.backend().navigations.back().second,
          kFailure);
      continue;
    }
    shell.commit("main", kFailure);
    std::string reply;
    shell->message("main", shell->views().at("main").token, std::string("load_failure"),
                   std::string(), "qor://localhost", [&](std::string text) { reply = text; });
    const json told = json::parse(reply)["value"];
    EXPECT_EQ(told["kind"], "http");
    EXPECT_EQ(told["reason"], c.shown);
    EXPECT_NE(out.find(": " + kServer + " (http: " + c.shown + ")"), std::string::npos);
    // Retried like any failure; the server's answer ends it.
    ASSERT_TRUE(shell.backend().fire_next_timer());
    EXPECT_EQ(shell.backend().navigations.back().second, kServer);
    shell.commit("main", kServer);
    EXPECT_TRUE(shell.backend().timers.empty());
  }
}

TEST(CoreFailure, AWindowStillWaitingSaysWhatFor) {
  testing::internal::CaptureStdout();
  FakeShell shell;
  ASSERT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
  auto& native = shell.backend();
  const auto fire_status = [&] {
    for (const auto& [id, timer] : native.timers) {
      if (timer.first == std::chrono::milliseconds(800)) {
        auto fn = timer.second;
        native.timers.erase(id);
        fn();
        return true;
      }
    }
    return false;
  };
  using Line = std::pair<std::string, std::string>;
  // A quick commit says nothing.
  shell->load_started("main", kServer);
  shell.commit("main", kServer);
  EXPECT_FALSE(fire_status());
  EXPECT_TRUE(native.statuses.empty());
  shell->load_started("main", kServer);
  ASSERT_TRUE(fire_status());
  EXPECT_EQ(native.statuses.back(), Line("main", "正在连接 127.0.0.1:5999…"));
  // It fails; the automatic retry, before the failure page is up, says that it is one and which.
  EXPECT_TRUE(shell->load_failed("main", kServer, {LoadError::Refused, ""}));
  EXPECT_EQ(native.statuses.back(), Line("main", ""));
  ASSERT_TRUE(native.fire_next_timer());
  shell->load_started("main", kServer);
  ASSERT_TRUE(fire_status());
  EXPECT_EQ(native.statuses.back(), Line("main", "正在重试连接 127.0.0.1:5999…（第 2 次）"));
  EXPECT_TRUE(shell->load_failed("main", kServer, {LoadError::Refused, ""}));
  // Over the failure page the card says it, with the same count, and nothing covers the card.
  shell.commit("main", kFailure);
  const auto before = native.statuses.size();
  ASSERT_TRUE(native.fire_next_timer());
  shell->load_started("main", kServer);
  ASSERT_TRUE(fire_status());
  EXPECT_TRUE(std::all_of(native.statuses.begin() + before, native.statuses.end(),
                          [](const Line& l) { return l.second.empty(); }));
  std::string reply;
  shell->message("main", shell->views().at("main").token, std::string("load_failure"),
                 std::string(), "qor://localhost", [&](std::string text) { reply = text; });
  EXPECT_EQ(json::parse(reply)["value"]["retrying"], true);
  EXPECT_EQ(json::parse(reply)["value"]["tries"], 3);
  shell.commit("main", kServer);
  EXPECT_EQ(native.statuses.back(), Line("main", ""));
  // The client's own pages are never waited for.
  const auto told = native.statuses.size();
  shell->load_started("main", "qor://localhost/index.html");
  EXPECT_FALSE(fire_status());
  EXPECT_EQ(native.statuses.size(), told);
  testing::internal::GetCapturedStdout();
}

TEST(CoreFailure, ADeadPageProcessComesBackAndOneThatKeepsDyingSaysWhy) {
  testing::internal::CaptureStdout();
  FakeShell shell;
  ASSERT_TRUE(shell.create_window({"main", "T", kServer, {}, {}, {}}).ok());
  ASSERT_TRUE(shell.add_child_webview("main", kPanel).ok());
  auto& native = shell.backend();
  shell.commit("main", kServer);
  // Once: the page is loaded again at once.
  shell->page_process_gone("main", "crashed");
  EXPECT_EQ(native.navigations.back(), std::make_pair(std::string("main"), kServer));
  shell.commit("main", kServer);
  // Again soon after: the failure page, its reason and its back-off.
  shell->page_process_gone("main", "crashed");
  EXPECT_EQ(native.navigations.back().second, kFailure);
  shell.commit("main", kFailure);
  std::string reply;
  shell->message("main", shell->views().at("main").token, std::string("load_failure"),
                 std::string(), "qor://localhost", [&](std::string text) { reply = text; });
  const json told = json::parse(reply)["value"];
  EXPECT_EQ(told["kind"], "crashed");
  EXPECT_EQ(told["url"], kServer);
  EXPECT_EQ(told["retryIn"], 5);
  // The failure page's own process dying is shown again, not lost.
  shell->page_process_gone("main", "crashed");
  EXPECT_EQ(native.navigations.back().second, kFailure);
  // A page that stays up a minute is back to its first chance.
  shell.commit("main", kServer);
  while (native.fire_next_timer()) {
  }
  const auto loads = native.navigations.size();
  shell->page_process_gone("main", "crashed");
  EXPECT_EQ(native.navigations.size(), loads + 1);
  EXPECT_EQ(native.navigations.back().second, kServer);
  // The panel is loaded again; the main window is left alone.
  shell->page_process_gone("qor-panel", "terminated");
  EXPECT_EQ(native.navigations.back(),
            std::make_pair(std::string("qor-panel"), std::string("reload")));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[qor-desktop] 页面进程已退出: main (crashed)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[qor-desktop] 页面进程已退出: qor-panel (terminated)\n"), std::string::npos);
}

TEST(CoreActions, TheSettingsPageKnowsTheServerPageThePersonLeft) {
  const struct {
    const char* name;
    std::vector<std::string> shown;  // committed before the settings key
    json left;
  } cases[] = {
      {"a server page", {kServer, kServer + "docs/7?tab=2"}, kServer + "docs/7?tab=2"},
      {"the failure page after a server page", {kServer + "a", kFailure}, kServer + "a"},
      {"nothing but the client's pages", {"qor://localhost/index.html"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(test::main_window()).ok());
    for (const auto& url : c.shown) shell.commit("main", url);
    shell->action(Action::Settings);
    shell.commit("main", "qor://localhost/index.html");
    std::string reply;
    shell->message("main", shell->views().at("main").token, std::string("left_page"), std::string(),
                   "qor://localhost", [&](std::string text) { reply = text; });
    EXPECT_EQ(json::parse(reply), json({{"ok", true}, {"value", c.left}}));
  }
}

// 返回工作区 goes back through history when the page just behind is the workspace's, so that the
// engine shows it as it was left; otherwise the settings page loads it afresh.
TEST(CoreActions, BackToTheWorkspaceThroughHistoryWhenItIsJustBehind) {
  const struct {
    const char* name;
    std::optional<std::string> workspace, behind;
    bool back;
  } cases[] = {
      {"the workspace's page", kServer, kServer + "notes/5#top", true},
      {"another site's page", kServer, "http://127.0.0.1:6000/", false},
      {"the failure page", kServer, kFailure, false},
      {"nothing behind", kServer, std::nullopt, false},
      {"no workspace stored (local mode)", std::nullopt, kServer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellOptions options;
    options.workspace = [&] { return c.workspace; };
    FakeShell shell(options);
    ASSERT_TRUE(shell.create_window(test::main_window()).ok());
    shell.commit("main", "qor://localhost/index.html");
    shell.backend().behind = c.behind;
    const auto loads = shell.backend().navigations.size();
    std::string reply;
    shell->message("main", shell->views().at("main").token, std::string("back_to_workspace"),
                   std::string(), "qor://localhost", [&](std::string text) { reply = text; });
    EXPECT_EQ(json::parse(reply), json({{"ok", true}, {"value", c.back}}));
    EXPECT_EQ(shell.backend().navigations.size(), loads + (c.back ? 1 : 0));
    if (c.back) {
      EXPECT_EQ(shell.backend().navigations.back().second, "back");
    }
  }
}

TEST(CoreDownloads, ClosingAsksWhatWouldBeLost) {
  test::TempDir folder;
  FakeShell shell;
  shell.backend().downloads = folder.path().string();
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  EXPECT_EQ(shell->close_question(false), std::nullopt);
  EXPECT_EQ(shell->close_question(true), "要离开此页面吗？");
  ASSERT_TRUE(shell->download_started("big.bin").ok());
  ASSERT_TRUE(shell->download_started("b.pdf").ok());
  EXPECT_EQ(shell->close_question(false),
            "要关闭吗？\n仍在下载：big.bin、b.pdf。关闭后下载会中止，不会留下文件。");
  EXPECT_EQ(shell->close_question(true),
            "要离开此页面吗？\n仍在下载：big.bin、b.pdf。关闭后下载会中止，不会留下文件。");
}

TEST(CoreDownloads, ProgressWhileRunningAndNothingLeftWhenTheClientEnds) {
  test::TempDir folder;
  std::vector<std::string> opened;
  ShellOptions options;
  options.open_folder = [&](std::string f) { opened.push_back(std::move(f)); };
  FakeShell shell(options);
  auto& native = shell.backend();
  native.downloads = folder.path().string();
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  testing::internal::CaptureStdout();
  const auto sized = shell->download_started("big.bin");
  const auto unsized = shell->download_started("stream.bin");
  ASSERT_TRUE(sized.ok() && unsized.ok());
  const auto progress = [&](const Download& d, std::uint64_t received, std::uint64_t total) {
    const auto before = native.notices.size();
    shell->download_progress(d, received, total);
    return native.notices.size() == before ? std::string() : native.notices.back().second;
  };
  const struct {
    const Download& download;
    std::uint64_t received, total;
    std::string told;  // empty: nothing new to tell
  } steps[] = {
      {*sized, 0, 1000, "正在下载：big.bin（0%）"},
      {*sized, 5, 1000, ""},
      {*sized, 420, 1000, "正在下载：big.bin（42%）"},
      {*sized, 1000, 1000, "正在下载：big.bin（100%）"},
      {*unsized, 3u << 20, 0, "正在下载：stream.bin（3 MB）"},
      {*unsized, (3u << 20) + 10, 0, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.received);
    EXPECT_EQ(progress(step.download, step.received, step.total), step.told);
  }
  // The finished one opens its folder when its notice is clicked.
  test::write_file(sized->partial, "done");
  shell->download_finished(*sized, {});
  EXPECT_EQ(test::read_file(sized->path), "done");
  ASSERT_TRUE(native.notice_clicked);
  native.notice_clicked();
  EXPECT_EQ(opened, std::vector<std::string>{folder.path().string()});
  // The client ends while the other still runs: neither its name nor its partial file stays.
  test::write_file(unsized->partial, "half");
  ASSERT_TRUE(shell->close_webview("main").ok());
  EXPECT_FALSE(std::filesystem::exists(unsized->path));
  EXPECT_FALSE(std::filesystem::exists(unsized->partial));
  // The engine's late word about it changes nothing.
  shell->download_finished(*unsized, fail("cancelled"));
  EXPECT_FALSE(std::filesystem::exists(unsized->path));
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace qor::shell
