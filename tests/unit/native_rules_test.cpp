// The plain logic that a native backend relies on (the macOS backend, which cannot be built
// here): load failures from each engine's error codes, the caller's origin and frame, downloads,
// the page-world relay's replies, the notifications' identifiers, and the application menu.
#include "shell/native_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "common/assets.h"
#include "fake_shell.h"
#include "shell/app_menu.h"
#include "shell/cocoa/relay.h"
#include "shell/new_window_guard.h"
#include "shell/shell.h"

namespace qor::shell {
namespace {

// Each engine's errors, through the failure kind, to whether the failure page takes the place of
// the page the main window shows: only for network failures and timeouts.
TEST(NativeLoadErrors, OnlyNetworkFailuresShowTheFailurePage) {
  constexpr auto Cancelled = LoadError::Cancelled, CannotShow = LoadError::CannotShow,
                 Other = LoadError::Other, Refused = LoadError::Refused,
                 TimedOut = LoadError::TimedOut, NameNotFound = LoadError::NameNotFound,
                 Unreachable = LoadError::Unreachable, Tls = LoadError::Tls;
  using Engine = LoadError (*)(std::string_view domain, long code);
  const Engine mac = [](std::string_view domain, long code) {
    return url_loading_error(domain, code, "why");
  };
  const Engine gtk = [](std::string_view domain, long code) {
    return webkitgtk_load_error(domain, static_cast<int>(code), "why");
  };
  struct Case {
    Engine engine;
    const char* domain;
    long code;
    LoadError::Kind kind;
    bool shown;
  } cases[] = {
      // WKWebView: the URL loading system and WebKit.
      {mac, "NSURLErrorDomain", -999, Cancelled, false},
      {mac, "NSURLErrorDomain", -1001, TimedOut, true},
      {mac, "NSURLErrorDomain", -1002, CannotShow, false},  // unsupported URL: mailto, tel, ...
      {mac, "NSURLErrorDomain", -1003, NameNotFound, true},
      {mac, "NSURLErrorDomain", -1006, NameNotFound, true},
      {mac, "NSURLErrorDomain", -1004, Refused, true},
      {mac, "NSURLErrorDomain", -1005, Unreachable, true},
      {mac, "NSURLErrorDomain", -1009, Unreachable, true},
      {mac, "NSURLErrorDomain", -1200, Tls, true},
      {mac, "NSURLErrorDomain", -1202, Tls, true},
      {mac, "NSURLErrorDomain", -1206, Tls, true},
      {mac, "NSURLErrorDomain", -1207, Other, true},
      {mac, "NSURLErrorDomain", -1022, Other, true},  // App Transport Security refused it
      {mac, "NSURLErrorDomain", -1, Other, true},
      {mac, "WebKitErrorDomain", 100, CannotShow, false},  // a type it cannot show
      {mac, "WebKitErrorDomain", 101, CannotShow, false},  // an address it cannot show
      {mac, "WebKitErrorDomain", 102, Cancelled, false},   // turned into a download
      {mac, "WebKitErrorDomain", 103, Other, true},        // a restricted port
      {mac, "WebKitErrorDomain", 204, CannotShow, false},  // a plug-in takes it
      {mac, "WebKitErrorDomain", -999, Other, true},
      {mac, "NSPOSIXErrorDomain", -1004, Other, true},  // the same code in another domain
      {mac, "", 0, Other, true},
      // WebKitGTK: its own domains, and GIO's from the network stack.
      {gtk, "WebKitPolicyError", 101, CannotShow, false},
      {gtk, "WebKitPolicyError", 100, CannotShow, false},
      {gtk, "WebKitPolicyError", 199, CannotShow, false},
      {gtk, "WebKitPolicyError", 102, Cancelled, false},
      {gtk, "WebKitPolicyError", 103, Other, true},
      {gtk, "WebKitPluginError", 204, CannotShow, false},
      {gtk, "WebKitNetworkError", 301, CannotShow, false},  // unknown protocol
      {gtk, "WebKitNetworkError", 303, CannotShow, false},  // no such file
      {gtk, "WebKitNetworkError", 302, Cancelled, false},
      {gtk, "WebKitNetworkError", 300, Other, true},  // transport
      {gtk, "WebKitNetworkError", 399, Other, true},
      {gtk, "g-io-error-quark", 19, Cancelled, false},
      {gtk, "g-io-error-quark", 24, TimedOut, true},
      {gtk, "g-io-error-quark", 28, NameNotFound, true},
      {gtk, "g-io-error-quark", 37, Unreachable, true},
      {gtk, "g-io-error-quark", 38, Unreachable, true},
      {gtk, "g-io-error-quark", 39, Refused, true},
      {gtk, "g-io-error-quark", 44, Other, true},  // connection closed
      {gtk, "g-resolver-error-quark", 0, NameNotFound, true},
      {gtk, "g-tls-error-quark", 3, Tls, true},
      {gtk, "soup-session-error-quark", 1, Other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
    const LoadError e = c.engine(c.domain, c.code);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.reason, "why");
    // The workspace is shown; a later load fails so.
    testing::internal::CaptureStdout();
    test::FakeShell shell;
    ASSERT_TRUE(shell.create_window({"main", "T", "http://127.0.0.1:5999/", {}, {}, {}}).ok());
    shell.commit("main", "http://127.0.0.1:5999/");
    (void)shell->load_failed("main", "http://127.0.0.1:5999/next", e);
    const auto& loads = shell.backend().navigations;
    EXPECT_EQ(!loads.empty() && loads.back().second == "qor://localhost/failed.html", c.shown);
    testing::internal::GetCapturedStdout();
  }
}

TEST(NativeCaller, OnlyTheTopFrameOfTheCommittedOriginMayCall) {
  EXPECT_EQ(origin_text("qor", "localhost", 0), "qor://localhost");
  EXPECT_EQ(origin_text("HTTP", "Example.COM", 8080), "http://example.com:8080");
  EXPECT_EQ(origin_text("http", "::1", 5230), "http://[::1]:5230");
  EXPECT_EQ(origin_text("http", "[::1]", 0), "http://[::1]");
  EXPECT_EQ(origin_text("http", "172.16.0.10", 80), "http://172.16.0.10");
  EXPECT_EQ(origin_text("https", "a.example", 443), "https://a.example");
  EXPECT_EQ(origin_text("https", "a.example", 80), "https://a.example:80");
  EXPECT_EQ(origin_text("", "", 0), "null");  // opaque: sandboxed, data:
  EXPECT_EQ(origin_text("file", "", 0), "null");
}

TEST(NativeDownloads, AttachmentsAreSaved) {
  for (const char* yes : {"attachment", "attachment; filename=\"a.pdf\"", " Attachment ;x",
                          "ATTACHMENT;filename*=UTF-8''%E4%B8%AD.txt"}) {
    EXPECT_TRUE(is_attachment(yes)) << yes;
  }
  for (const char* no : {"", "inline", "inline; filename=attachment", "attachments", "attach"}) {
    EXPECT_FALSE(is_attachment(no)) << no;
  }
}

TEST(NativeRelay, RepliesAreScriptsTheRelayCannotMisread) {
  EXPECT_EQ(relay_reply_script(7, R"({"ok":true,"value":null})"),
            R"(window.__qorBridgeReply(7, "{\"ok\":true,\"value\":null}");)");
  // Quotes, a closing script tag and line separators stay inside the string; invalid UTF-8 is
  // replaced rather than dropped, so the page still gets its answer.
  const std::string script = relay_reply_script(-3, "\"</script>\n\xe2\x80\xa8\xff");
  EXPECT_EQ(script, "window.__qorBridgeReply(-3, \"\\\"</script>\\n\xe2\x80\xa8\xef\xbf\xbd\");");

  // The page-world relay's call id in front of the call: the call's own line breaks stay in it.
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> id;
    std::string_view call;
  } cases[] = {
      {"0\nt\n\n1\nx\n", 0, "t\n\n1\nx\n"},
      {"41\na\nb", 41, "a\nb"},
      {"9007199254740992\n", 9007199254740992, ""},
      {"9007199254740993\n", std::nullopt, ""},
      {"12345678901234567\n", std::nullopt, ""},
      {"-2\n", std::nullopt, ""},
      {"1.5\n", std::nullopt, ""},
      {"Infinity\n", std::nullopt, ""},
      {"\nx", std::nullopt, ""},
      {"12", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto numbered = numbered_call(c.text);
    EXPECT_EQ(numbered ? std::optional(numbered->first) : std::nullopt, c.id) << c.text;
    if (numbered) {
      EXPECT_EQ(numbered->second, c.call) << c.text;
    }
  }
}

TEST(NativeNotifications, AClickNamesOneOfThisRunsNotificationsOrNone) {
  EXPECT_EQ(notification_identifier("qor-1a2b", 7), "qor-1a2b.7");
  const struct {
    const char* identifier;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {"qor-1a2b.7", 7},
      {"qor-1a2b.18446744073709551615", 18446744073709551615ull},
      {"qor-9999.7", std::nullopt},  // an earlier run's, left in the list
      {"qor-1a2b.", std::nullopt},
      {"qor-1a2b", std::nullopt},
      {"qor-1a2b.07", std::nullopt},
      {"qor-1a2b.7x", std::nullopt},
      {"qor-1a2b.-7", std::nullopt},
      {"qor-1a2b.18446744073709551616", std::nullopt},
      {"qor-1a2bx7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notification_id("qor-1a2b", c.identifier), c.id) << c.identifier;
}

TEST(NativeRelay, ScriptsTheEngineOfAnUnupdatedMacOS1013Runs) {
  // Safari 11 lacks globalThis (12.1), optional chaining and ?? (13.1), lookbehind (16.4) and
  // toWellFormed (17): one of them in these scripts and no command would ever be answered, nor
  // the pages' Notification interface defined.
  const std::string scripts[] = {
      Shell::token_script("t"),
      Shell::event_script("t", "e", json::object()),
      relay_reply_script(1, "{}"),
      cocoa::kRelayPageWorld,
      cocoa::kRelayWithReply,
      std::string(assets::notifications_js()),
      kNewWindowGuard,
  };
  for (const std::string& script : scripts) {
    for (const char* newer : {"globalThis", "?.", "??", "(?<", "toWellFormed"}) {
      EXPECT_EQ(script.find(newer), std::string::npos) << newer << " in " << script;
    }
  }
}

TEST(NativeMenu, TheStandardMenusInTheirOrder) {
  const auto menus = application_menus("Tessaloom 小橼");
  std::vector<std::string> titles;
  for (const auto& m : menus) titles.push_back(m.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Tessaloom 小橼", "文件", "编辑", "显示", "窗口", "帮助"}));
  EXPECT_EQ(menus.front().kind, Menu::Application);
  EXPECT_EQ(menus[4].kind, Menu::Window);
  EXPECT_EQ(menus.back().kind, Menu::Help);
  ASSERT_EQ(menus.back().items.size(), 1u);
  EXPECT_EQ(menus.back().items[0].role, MenuRole::ShowLog);
  EXPECT_EQ(menus.back().items[0].title, "显示日志…");

  std::vector<MenuRole> app;
  for (const auto& item : menus.front().items) {
    if (item.role != MenuRole::Separator) app.push_back(item.role);
  }
  EXPECT_EQ(app, (std::vector<MenuRole>{MenuRole::About, MenuRole::CheckForUpdates,
                                        MenuRole::Settings, MenuRole::Services, MenuRole::Hide,
                                        MenuRole::HideOthers, MenuRole::ShowAll, MenuRole::Quit}));
  EXPECT_EQ(menus.front().items.front().title, "关于 Tessaloom 小橼");
  EXPECT_EQ(menus.front().items.back().title, "退出 Tessaloom 小橼");
  EXPECT_EQ(menus[4].items.back().role, MenuRole::CloseWindow);
}

TEST(NativeMenu, KeyEquivalentsAreTheStandardOnesAndNoneTakesAnother) {
  struct Key {
    MenuRole role;
    std::string key;
    bool option, shift, control;
  } expected[] = {
      {MenuRole::Settings, ",", false, false, false},
      {MenuRole::Hide, "h", false, false, false},
      {MenuRole::HideOthers, "h", true, false, false},
      {MenuRole::Quit, "q", false, false, false},
      {MenuRole::CloseWindow, "w", false, false, false},
      {MenuRole::Print, "p", false, false, false},
      {MenuRole::Undo, "z", false, false, false},
      {MenuRole::Redo, "z", false, true, false},
      {MenuRole::Cut, "x", false, false, false},
      {MenuRole::Copy, "c", false, false, false},
      {MenuRole::Paste, "v", false, false, false},
      {MenuRole::SelectAll, "a", false, false, false},
      {MenuRole::Find, "f", false, false, false},
      {MenuRole::Reload, "r", false, false, false},
      {MenuRole::FullScreen, "f", false, false, true},
      {MenuRole::Minimize, "m", false, false, false},
  };
  const auto menus = application_menus("P");
  std::set<std::string> taken;
  for (const auto& menu : menus) {
    for (const auto& item : menu.items) {
      if (item.key.empty()) continue;
      const std::string chord = item.key + (item.option ? "+opt" : "") +
                                (item.shift ? "+shift" : "") + (item.control ? "+ctrl" : "");
      EXPECT_TRUE(taken.insert(chord).second) << "two items on Command " << chord;
      // The pages' zoom keys must reach the page.
      EXPECT_TRUE(item.key != "=" && item.key != "+" && item.key != "-" && item.key != "0")
          << item.title;
    }
  }
  for (const auto& e : expected) {
    bool found = false;
    for (const auto& menu : menus) {
      for (const auto& item : menu.items) {
        if (item.role != e.role || item.key.empty()) continue;
        found = true;
        EXPECT_EQ(item.key, e.key) << item.title;
        EXPECT_EQ(item.option, e.option) << item.title;
        EXPECT_EQ(item.shift, e.shift) << item.title;
        EXPECT_EQ(item.control, e.control) << item.title;
      }
    }
    EXPECT_TRUE(found) << static_cast<int>(e.role);
  }
}

}  // namespace
}  // namespace qor::shell
