// The shell core's rules, over the in-memory backend: who receives an event, how a call is
// attributed and answered, which built-in pages are served, what each web view is given to run,
// and when the client ends.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "common/assets.h"
#include "fake_shell.h"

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
         s->subscribe({"main", "main", "", 0}, "e");
       },
       {}},
      {"a web view that does not exist",
       [](FakeShell& s) {
         s->subscribe({"main", "nope", "http://a/", 1}, "e");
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
    shell->message("main", token, c.command, c.args,
                   [&](std::string text) { replies.push_back(std::move(text)); });
    EXPECT_EQ(handled, c.handled);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(json::parse(replies[0]), json::parse(c.reply));
  }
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
                 [&](std::string text) {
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
                 [&](std::string text) { reply = text; });
  EXPECT_EQ(json::parse(reply),
            json::parse(R"({"ok":false,"error":"Command get_mode not found"})"));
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
