// The gate where a granted server could slip past it: pages shown in the panel, server pages that
// send a web view to the client's own pages, and granted pages served with an opaque origin.
#include <gtest/gtest.h>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";
const std::string kRefusedLine = "[qor-desktop] 未打开客户端页面（页面无权打开）: ";

// The answers to each call, then to a subscription.
std::string call_each_and_listen(const json& calls) {
  return "const out = await (async () => {\n" + call_each(calls) +
         "\n})();\n"
         "try { await window.__QOR__.listen('qor:update-available', () => {}); }\n"
         "catch (e) { out.push({error: e}); }\n"
         "return out;";
}

const std::string kPage = "<!doctype html><title>page</title><body>page</body>";

class GateHolds : public testing::Test {
 protected:
  GateHolds()
      : pages_(
            html_pages({{"/", kPage},
                        {"/panel", kPage},
                        {"/after", kPage},
                        {"/framed", "<!doctype html><iframe src=\"" + kSettings + "\"></iframe>"},
                        {"/form", "<!doctype html><form id=f action=\"" + kSettings +
                                      "\"><input name=q value=1></form>"}})) {
    pages_.answer("/redirect", {.status = 302, .location = kSettings});
    pages_.answer("/sandboxed",
                  {.body = kPage,
                   .type = "text/html; charset=utf-8",
                   .headers = {{"Content-Security-Policy", "sandbox allow-scripts"}}});
  }

  // The client in `mode`, its server the test's pages, whose origin the build grants everything.
  void start(const std::string& mode, const std::string& expected) {
    write_file(mode_file(), stored());
    if (mode == "local") write_file(mode_file(), mode_record("local", pages_.url("/")));
    client_ = std::make_unique<Client>(Client::Options{
        *desktop_, root_.path(), QOR_DESKTOP_BIN, {{"QOR_TEST_ACCESS_GRANTS", pages_.url("")}}});
    ASSERT_TRUE(client_->ready());
    ASSERT_TRUE(shows("main", expected));
  }
  std::string stored() const { return mode_record("server", pages_.url("/")); }
  fs::path mode_file() const { return home_of(root_.path()) / "desktop-mode.json"; }

  // How many times the client has logged `line`.
  int logged(const std::string& line) {
    const std::string all = client_->process().out() + client_->process().err();
    int n = 0;
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }
  std::string url_of(const std::string& webview) {
    const json views = client_->state().value("webviews", json::object());
    return views.contains(webview) ? views[webview].value("url", "") : "";
  }
  bool shows(const std::string& webview, const std::string& url) {
    return wait_until(
        [&] {
          return url_of(webview) == url && client_->request({{"op", "eval"},
                                                             {"webview", webview},
                                                             {"js", "return document.readyState;"}})
                                                   .value("value", "") == "complete";
        },
        webview + " on " + url);
  }
  // Runs `js` in `webview`, which the client must refuse to take to `target`.
  void refused(const std::string& webview, const std::string& js, const std::string& target) {
    const std::string before = url_of(webview);
    const std::string line = kRefusedLine + target + "\n";
    ++refusals_[line];
    client_->eval(js + "; return 0;", webview);
    ASSERT_TRUE(
        wait_until([&] { return logged(line) >= refusals_[line]; }, "the refusal of " + js));
    EXPECT_EQ(url_of(webview), before) << js;
  }

  TempDir root_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  HttpServer pages_;
  std::unique_ptr<Client> client_;
  std::map<std::string, int> refusals_;
};

TEST_F(GateHolds, ThePanelIsRefusedEverythingWhateverItShows) {
  start("server", pages_.url("/"));
  const json opened =
      client_->eval("return await window.__QOR__.invoke('panel_webview_open', {url: " +
                    json(pages_.url("/panel")).dump() + ", x: 0, y: 0, w: 300, h: 200});");
  ASSERT_EQ(opened, json(nullptr));
  ASSERT_TRUE(shows("qor-panel", pages_.url("/panel")));

  const json calls = json::parse(R"([
    ["get_mode", {}], ["get_qor_home", {}], ["set_mode", {"mode": "local"}],
    ["check_update", {}], ["open_external", {"url": "https://example.com/"}],
    ["panel_webview_open", {"url": "https://example.com/", "x": 0, "y": 0, "w": 10, "h": 10}],
    ["panel_webview_bounds", {"x": 0, "y": 0, "w": 10, "h": 10}], ["panel_webview_close", {}],
    ["opener:open_url", {"url": "https://example.com/"}], ["open_log_folder", {}],
    ["no_such", {}]])");
  const json answers = client_->eval(call_each_and_listen(calls), "qor-panel");
  ASSERT_EQ(answers.size(), calls.size() + 1);
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string name = calls[i][0];
    EXPECT_EQ(answers[i], json({{"error", "Command " + name + " not allowed by ACL"}})) << name;
  }
  EXPECT_EQ(answers.back(), json({{"error", "Command event:subscribe not allowed by ACL"}}));
  EXPECT_EQ(read_file(mode_file()), stored());
  EXPECT_EQ(url_of("qor-panel"), pages_.url("/panel"));
  EXPECT_EQ(client_->eval("return typeof window.__QOR__.updater.install;", "qor-panel"),
            "function");
  // The same page in the main window is granted.
  EXPECT_EQ(client_->eval("return await window.__QOR__.invoke('get_mode', {});")["mode"], "server");
  // But never the updater's own operations: updates are the client's business.
  EXPECT_EQ(client_->eval("try { await window.__QOR__.updater.downloadAndInstall(); return 0; }"
                          " catch (e) { return e; }"),
            "Command updater:download_and_install not allowed by ACL");
  // But not what shows the person the client's own things.
  EXPECT_EQ(client_->eval(call_each(json::parse(R"([["open_log_folder", {}]])"))),
            json::parse(R"([{"error": "Command open_log_folder not allowed by ACL"}])"));
}

TEST_F(GateHolds, ServerPagesAndThePanelNeverReachTheClientsPages) {
  start("server", pages_.url("/"));
  const struct {
    std::string how;
    std::string js;
  } ways[] = {
      {"location", "location.href = " + json(kSettings).dump()},
      {"replace", "location.replace('qor://localhost/')"},
      {"link", "const a = document.createElement('a'); a.href = " + json(kSettings).dump() +
                   "; document.body.append(a); a.click()"},
      // While the person has just acted (the driver's script has that), a page's Shift-click
      // goes to the engine, which takes it for a plain one.
      {"shift-click",
       "const a = document.createElement('a'); a.href = " + json(kSettings).dump() +
           "; document.body.append(a);"
           " a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true,"
           " shiftKey: true}))"},
      {"form", "location.href = '/form'"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    if (way.how == "form") {
      client_->eval(way.js + "; return 0;");
      ASSERT_TRUE(shows("main", pages_.url("/form")));
      // The log names the address without its query.
      refused("main", "document.getElementById('f').submit()", kSettings);
    } else {
      refused("main", way.js, way.how == "replace" ? "qor://localhost/" : kSettings);
    }
  }
  // A frame of a server page.
  client_->eval("location.href = '/framed'; return 0;");
  ASSERT_TRUE(client_->process().wait_output(kRefusedLine + kSettings + "\n"));
  ASSERT_TRUE(shows("main", pages_.url("/framed")));
  EXPECT_EQ(client_->eval("return document.querySelector('iframe').contentWindow.location.href;"),
            "about:blank");

  // The panel, whatever shows it there.
  ASSERT_EQ(client_->eval("return await window.__QOR__.invoke('panel_webview_open', {url: " +
                          json(pages_.url("/panel")).dump() + ", x: 0, y: 0, w: 300, h: 200});"),
            json(nullptr));
  ASSERT_TRUE(shows("qor-panel", pages_.url("/panel")));
  refused("qor-panel", "location.href = " + json(kSettings).dump(), kSettings);

  // A server's redirect: the window never shows the client's page for it.
  client_->eval("location.href = '/after'; return 0;");
  ASSERT_TRUE(shows("main", pages_.url("/after")));
  ++refusals_[kRefusedLine + kSettings + "\n"];
  client_->eval("location.href = '/redirect'; return 0;");
  ASSERT_TRUE(wait_until(
      [&] {
        return logged(kRefusedLine + kSettings + "\n") >=
               refusals_[kRefusedLine + kSettings + "\n"];
      },
      "the refused redirect"));
  EXPECT_NE(url_of("main"), kSettings);
}

// History made by the client's own pages stays the client's to use: a server page cannot step
// back into it, the user can.
TEST_F(GateHolds, HistoryBackToTheSettingsPageIsTheUsersAlone) {
  start("local", kSettings);
  client_->eval("location.href = " + json(pages_.url("/")).dump() + "; return 0;");
  ASSERT_TRUE(shows("main", pages_.url("/")));
  refused("main", "history.back()", kSettings);
  client_->press({"alt+Left"});
  ASSERT_TRUE(shows("main", kSettings));
  // The settings page itself may go to the client's pages, as when it applies local mode.
  const auto before = client_->main_view().value("document", 0);
  client_->eval("location.replace('index.html'); return 0;");
  ASSERT_TRUE(wait_until([&] { return client_->main_view().value("document", 0) > before; },
                         "the settings page again"));
  ASSERT_TRUE(shows("main", kSettings));
}

TEST_F(GateHolds, ASandboxedPageOfAGrantedOriginIsNoGrantedPage) {
  start("server", pages_.url("/"));
  client_->eval("location.href = '/sandboxed'; return 0;");
  ASSERT_TRUE(shows("main", pages_.url("/sandboxed")));
  ASSERT_EQ(client_->eval("return self.origin;"), "null");
  const json answers = client_->eval(call_each_and_listen(json::parse(R"([["get_mode", {}]])")));
  EXPECT_EQ(answers, json::parse(R"([{"error": "Command get_mode not allowed by ACL"},
                                     {"error": "Command event:subscribe not allowed by ACL"}])"));
}

}  // namespace
}  // namespace qor::test
