// What the pages read of their permission to notify, from their start, and that a notification
// made by a page is answered: web apps read `Notification.permission` while they load to decide
// whether to offer notifications at all. No notification service here (notifications_test.cpp
// has one): the client may show nothing, but the page still hears back. Runs on every system;
// the Mac has the client's interface only.
#include <gtest/gtest.h>

#include "client.h"
#include "this_system.h"

namespace qor::test {
namespace {

// Records what the page read while it was being parsed, before any script of its own could ask.
const std::string kPage =
    "<!doctype html><title>page</title><script>window.atLoad = Notification.permission;</script>"
    "<body>page</body>";

// Asks, then makes a notification and reports the first thing it hears of it.
const char* kAskAndNotify = R"JS(
  const asked = await Notification.requestPermission();
  const heard = await new Promise((resolve) => {
    const n = new Notification('新消息', {body: '明天见'});
    for (const type of ['show', 'error', 'close']) n.addEventListener(type, () => resolve(type));
  });
  return {atLoad: window.atLoad, asked, after: Notification.permission, heard};
)JS";

struct Row {
  const char* name;
  bool granted;      // the build grants the test's server
  const char* path;  // of the main window's page
  bool in_panel;     // the page is shown in the panel the main window's page opens
  bool notifies;
};

// Whether the pages get the client's interface instead of the engine's.
class NotificationPermission : public testing::TestWithParam<bool> {};

TEST_P(NotificationPermission, IsTheClientsAnswerFromTheStartAndEveryNotificationIsAnswered) {
  // The engine's own interface asks the app through a method that is not public on the Mac.
  if (kMacOS && !GetParam()) GTEST_SKIP() << "the Mac has the client's interface only";
  const Row rows[] = {
      {"the granted workspace", true, "/", false, true},
      {"a workspace the build does not grant", false, "/", false, false},
      {"a sandboxed page at the granted address", true, "/sandboxed", false, false},
      {"the granted origin in the panel", true, "/", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir root;
    const auto desktop = start_desktop(1280, 800);
    HttpServer pages(html_pages({{"/", kPage}, {"/panel", kPage}}));
    pages.answer("/sandboxed", {.body = kPage,
                                .type = "text/html; charset=utf-8",
                                .headers = {{"Content-Security-Policy", "sandbox allow-scripts"}}});
    write_file(home_of(root.path()) / "desktop-mode.json",
               mode_record("server", pages.url(row.path)));
    // No session bus: where the desktop's notifications go over one, nothing is shown.
    std::map<std::string, std::string> env = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root.path() / "no-bus").string()}};
    if (row.granted) env["QOR_TEST_ACCESS_GRANTS"] = pages.url("");
    if (GetParam()) env["QOR_TEST_PAGE_NOTIFICATIONS"] = "1";
    Client client({*desktop, root.path(), QOR_DESKTOP_BIN, env});
    ASSERT_TRUE(client.ready());
    ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(row.path); },
                                "the page"));
    ASSERT_TRUE(client.wait_js("document.readyState === 'complete'", "the page loaded"));
    ASSERT_EQ(client.eval("return String(Notification).includes('[native code]');"), !GetParam())
        << "the pages have the wrong interface";
    std::string webview = "main";
    if (row.in_panel) {
      ASSERT_EQ(client.eval("return await window.__QOR__.invoke('panel_webview_open', {url: " +
                            json(pages.url("/panel")).dump() + ", x: 0, y: 0, w: 300, h: 200});"),
                json(nullptr));
      webview = "qor-panel";
      // Its own page, not the empty document before it.
      ASSERT_TRUE(wait_until(
          [&] {
            const json views = client.state().value("webviews", json::object());
            return views.contains(webview) &&
                   views[webview].value("url", "") == pages.url("/panel") &&
                   client.request({{"op", "eval"},
                                   {"webview", webview},
                                   {"js", "return document.readyState;"}})
                           .value("value", "") == "complete";
          },
          "the panel's page"));
    }
    const json seen = client.eval(kAskAndNotify, webview);
    if (row.notifies) {
      EXPECT_EQ(seen["atLoad"], "granted") << seen;
      EXPECT_EQ(seen["asked"], "granted") << seen;
      EXPECT_EQ(seen["after"], "granted") << seen;
    } else {
      EXPECT_NE(seen["atLoad"], "granted") << seen;
      EXPECT_EQ(seen["asked"], "denied") << seen;
      EXPECT_EQ(seen["after"], "denied") << seen;
      EXPECT_NE(seen["heard"], "show") << seen;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Interfaces, NotificationPermission, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "TheClients" : "TheEngines";
                         });

}  // namespace
}  // namespace qor::test
