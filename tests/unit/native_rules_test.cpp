// The plain logic that a native backend relies on (the macOS backend, which cannot be built
// here): load failures from the engine's error codes, the caller's origin and frame, downloads,
// the page-world relay's replies, and the application menu.
#include "shell/native_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "shell/app_menu.h"
#include "shell/cocoa/relay.h"
#include "shell/shell.h"

namespace qor::shell {
namespace {

TEST(NativeLoadErrors, EngineCodesBecomeTheFailureKinds) {
  struct Case {
    const char* domain;
    long code;
    LoadError::Kind kind;
  } cases[] = {
      {"NSURLErrorDomain", -999, LoadError::Cancelled},
      {"NSURLErrorDomain", -1001, LoadError::TimedOut},
      {"NSURLErrorDomain", -1003, LoadError::NameNotFound},
      {"NSURLErrorDomain", -1006, LoadError::NameNotFound},
      {"NSURLErrorDomain", -1004, LoadError::Refused},
      {"NSURLErrorDomain", -1005, LoadError::Unreachable},
      {"NSURLErrorDomain", -1009, LoadError::Unreachable},
      {"NSURLErrorDomain", -1200, LoadError::Tls},
      {"NSURLErrorDomain", -1202, LoadError::Tls},
      {"NSURLErrorDomain", -1206, LoadError::Tls},
      {"NSURLErrorDomain", -1207, LoadError::Other},
      {"NSURLErrorDomain", -1022, LoadError::Other},  // App Transport Security refused it
      {"NSURLErrorDomain", -1, LoadError::Other},
      {"WebKitErrorDomain", 102, LoadError::Cancelled},
      {"WebKitErrorDomain", -999, LoadError::Other},
      {"NSPOSIXErrorDomain", -1004, LoadError::Other},  // the same code in another domain
      {"", 0, LoadError::Other},
  };
  for (const auto& c : cases) {
    const LoadError e = url_loading_error(c.domain, c.code, "why");
    EXPECT_EQ(e.kind, c.kind) << c.domain << " " << c.code;
    EXPECT_EQ(e.reason, "why");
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

  struct Case {
    double number;
    std::optional<std::int64_t> id;
  } cases[] = {
      {0, 0},
      {41, 41},
      {-2, -2},
      {9007199254740992.0, 9007199254740992},
      {1.5, std::nullopt},
      {9007199254740994.0, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(call_id(c.number), c.id) << c.number;
}

TEST(NativeRelay, ScriptsTheEngineOfAnUnupdatedMacOS1013Runs) {
  // Safari 11 lacks globalThis (12.1), optional chaining and ?? (13.1), lookbehind (16.4) and
  // toWellFormed (17): one of them in these scripts and no command would ever be answered.
  const std::string scripts[] = {
      Shell::token_script("t"),    Shell::event_script("t", "e", json::object()),
      relay_reply_script(1, "{}"), cocoa::kRelayPageWorld,
      cocoa::kRelayWithReply,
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
  EXPECT_TRUE(menus.back().items.empty());

  std::vector<MenuRole> app;
  for (const auto& item : menus.front().items) {
    if (item.role != MenuRole::Separator) app.push_back(item.role);
  }
  EXPECT_EQ(app, (std::vector<MenuRole>{MenuRole::About, MenuRole::Settings, MenuRole::Services,
                                        MenuRole::Hide, MenuRole::HideOthers, MenuRole::ShowAll,
                                        MenuRole::Quit}));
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
