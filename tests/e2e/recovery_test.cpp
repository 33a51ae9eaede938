// Never a dead end: a server that refuses, never answers or comes back later; the settings page one
// key away; reload and history keys; dialogs that carry the product's name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "client.h"
#include "this_system.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";
const std::string kFailure = "qor://localhost/failed.html";

// A loopback port that refuses connections until it comes back, and then answers every request
// with one small page. Before that, `stall` makes it take connections and never answer.
class LateServer {
 public:
  LateServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LateServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Takes connections into the backlog and never reads them.
  void stall() { listen(fd_, 16); }
  void come_back() {
    listen(fd_, 16);
    thread_ = std::thread([this] {
      while (!stop_) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        const std::string page = "<!doctype html><title>back</title><p>back";
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
        (void)!write(c, answer.data(), answer.size());
        close(c);
      }
    });
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class Recovery : public testing::Test {
 protected:
  void start(const std::string& server, std::map<std::string, std::string> env = {}) {
    write_file(home_of(root_.path()) / "desktop-mode.json", mode_record("server", server));
    client_ = std::make_unique<Client>(
        Client::Options{*desktop_, root_.path(), QOR_DESKTOP_BIN, std::move(env)});
    ASSERT_TRUE(client_->ready());
  }
  bool shows(const std::string& url) {
    return client_->wait_url([&](const std::string& u) { return u == url; }, url);
  }
  // What the failure page tells, once it has been told.
  json failure() {
    EXPECT_TRUE(client_->wait_js("document.getElementById('address').textContent !== '…'",
                                 "the failure page's address"));
    return client_->eval(
        "const $ = (id) => document.getElementById(id);"
        "return {heading: $('heading').textContent, address: $('address').textContent,"
        "        why: $('why').textContent, engine: $('engine').textContent,"
        "        status: $('status').textContent, back: !$('back').hidden,"
        "        settings: !$('settings').hidden};");
  }
  // The colour of the main window's content at (x, y), as painted now.
  std::array<int, 3> painted(int x, int y) {
    const std::string shot = (root_.path() / "shot.png").string();
    EXPECT_TRUE(client_->painted_screenshot(shot, "the page"));
    return client_->pixel(shot, x, y);
  }

  TempDir root_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  std::unique_ptr<Client> client_;
};

TEST_F(Recovery, ARefusedServerShowsWhyAndComesBackByItself) {
  LateServer server;
  start(server.url());
  ASSERT_TRUE(shows(kFailure));
  const json told = failure();
  EXPECT_EQ(told["heading"], "无法连接到工作区服务器");
  EXPECT_EQ(told["address"], server.url());
  EXPECT_EQ(told["why"], "服务器拒绝了连接：服务可能没有运行。");
  EXPECT_NE(told["engine"].get<std::string>().find("refused"), std::string::npos) << told;
  // The server address is a setting; there is no page before the first one.
  EXPECT_EQ(told["settings"], true);
  EXPECT_EQ(told["back"], false);
  EXPECT_NE(client_->process().out().find("[qor-desktop] 加载失败（无法连接到工作区服务器）: " +
                                          server.url()),
            std::string::npos);
  ASSERT_TRUE(client_->painted_screenshot(screenshot_path(root_.path(), "failure-page.png"),
                                          "the failure page"));
  // The first automatic retry is a few seconds away; the server's page then replaces the
  // failure page without anyone doing anything.
  server.come_back();
  ASSERT_TRUE(shows(server.url()));
  EXPECT_EQ(client_->eval("return document.title;"), "back");
}

TEST_F(Recovery, RetryAndReloadTryAgainAtOnce) {
  for (const std::string how : {"button", "F5", "ctrl+r"}) {
    SCOPED_TRACE(how);
    LateServer server;
    start(server.url());
    ASSERT_TRUE(shows(kFailure));
    failure();
    server.come_back();
    if (how == "button") {
      client_->click("#retry");
    } else {
      client_->press({how});
    }
    // Well before the automatic retry five seconds after the failure.
    ASSERT_TRUE(wait_until([&] { return client_->main_view().value("url", "") == server.url(); },
                           "the server after a retry", std::chrono::seconds(4)));
    client_.reset();
  }
}

TEST_F(Recovery, AServerThatNeverAnswersIsGivenUpOnAfterTheTimeout) {
  LateServer server;
  server.stall();
  start(server.url(), {{"QOR_TEST_LOAD_TIMEOUT_MS", "1500"}});
  ASSERT_TRUE(shows(kFailure));
  EXPECT_EQ(failure()["why"], "服务器在 1 秒内没有响应。");
}

TEST_F(Recovery, AProxyWhoseServerIsAwayShowsTheFailurePageAndComesBack) {
  HttpServer proxy({{"/", {503, "<!doctype html><title>busy</title>", "text/html"}}});
  start(proxy.url());
  ASSERT_TRUE(shows(kFailure));
  const json told = failure();
  EXPECT_EQ(told["address"], proxy.url());
  EXPECT_EQ(told["engine"], "503 Service Unavailable");
  EXPECT_EQ(told["why"], "服务器暂时无法提供服务：它可能正在重启。");
  // The server is back behind the proxy: the next automatic retry finds it.
  proxy.answer("/", {200, "<!doctype html><title>up</title>", "text/html"});
  ASSERT_TRUE(shows(proxy.url()));
  EXPECT_EQ(client_->eval("return document.title;"), "up");
}

TEST_F(Recovery, AWindowWaitingForTheServerSaysSoAndSoDoesEachRetry) {
  LateServer server;
  server.stall();
  start(server.url(), {{"QOR_TEST_LOAD_TIMEOUT_MS", "3000"}});
  const std::string host = server.url().substr(7, server.url().size() - 8);
  const auto status_is = [&](const std::string& text) {
    return wait_until([&] { return client_->state().value("status", "") == text; }, text);
  };
  ASSERT_TRUE(status_is("正在连接 " + host + "…"));
  ASSERT_TRUE(shows(kFailure));
  failure();
  // The first retry, five seconds on: the card says it is under way and which try it is; the
  // window's own line stays off the card.
  ASSERT_TRUE(
      client_->wait_js("document.getElementById('status').textContent === '正在重试…（第 2 次）'",
                       "the failure page telling of the retry"));
  EXPECT_EQ(client_->state().value("status", ""), "");
  ASSERT_TRUE(client_->wait_js(
      "document.getElementById('status').textContent.includes('已尝试 2 次')", "the count kept"));
}

// A plain link from the workspace to a site that is away: the failure page names that site, not
// the workspace, tries it a few times, then waits for the person, and leads back to the page before
// it, drawn on its own background.
TEST_F(Recovery, ALinkToASiteThatIsAwayNamesItAndLeadsBack) {
  ClosedPort away;
  HttpServer pages(html_pages(
      {{"/", "<title>workspace</title><h1>the workspace's own page</h1><a id=away href='" +
                 away.url("/x") + "' style='font-size:40px'>away</a>"}}));
  start(pages.url());
  ASSERT_TRUE(shows(pages.url()));
  client_->click("#away");
  ASSERT_TRUE(shows(kFailure));
  json told = failure();
  EXPECT_EQ(told["heading"], "无法打开 " + away.host());
  EXPECT_EQ(told["address"], away.url("/x"));
  EXPECT_EQ(told["back"], true);
  EXPECT_EQ(told["settings"], false);
  // Tried twice more, five and ten seconds on, then no more.
  ASSERT_TRUE(client_->wait_js(
      "document.getElementById('status').textContent === '已尝试 3 次，不再自动重试'",
      "the tries to end"));
  const std::string out = client_->process().out();
  EXPECT_NE(out.find("[qor-desktop] 加载失败（无法打开 " + away.host() + "）: " + away.url("/x")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[qor-desktop] 不再自动重试（已尝试 3 次）: " + away.url("/x")),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("无法连接到工作区服务器"), std::string::npos) << out;
  client_->click("#back");
  ASSERT_TRUE(shows(pages.url()));
  EXPECT_EQ(painted(600, 400), (std::array<int, 3>{255, 255, 255}));
}

// Back (and forward again) from the failure page, after a retry has come and gone, shows each page
// on its own background: a server page that paints none on white, never on the client's dark.
TEST_F(Recovery, BackFromTheFailurePageAfterARetryDrawsThePageOnItsOwnBackground) {
  struct Way {
    const char* name;
    std::function<void()> back;
  };
  std::vector<Way> ways = {{"its 返回 button", [&] { client_->click("#back"); }}};
  // The history keys are the desktop's own here.
  if (!kMacOS) ways.push_back({"Alt+Left", [&] { client_->press({"alt+Left"}); }});
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ClosedPort away;
    HttpServer pages(html_pages({{"/",
                                  "<title>workspace</title><h1>the workspace's own page</h1>"
                                  "<a id=away style='font-size:40px' href='" +
                                      away.url("/") + "'>away</a>"}}));
    start(pages.url());
    ASSERT_TRUE(shows(pages.url()));
    client_->click("#away");
    ASSERT_TRUE(shows(kFailure));
    failure();
    ASSERT_TRUE(
        client_->wait_js("document.getElementById('status').textContent.includes('已尝试 2 次')",
                         "the first retry to have failed"));
    way.back();
    ASSERT_TRUE(shows(pages.url()));
    EXPECT_EQ(painted(600, 400), (std::array<int, 3>{255, 255, 255}));
    if (!kMacOS) {
      client_->press({"alt+Right"});
      ASSERT_TRUE(shows(kFailure));
      EXPECT_EQ(painted(600, 700), (std::array<int, 3>{15, 17, 21}));
    }
    client_.reset();
  }
}

// A page that takes a while shows that it is loading until its load event; then the line goes.
TEST_F(Recovery, ASlowPageShowsItsProgressUntilItHasLoaded) {
  HttpServer pages(html_pages({{"/", "<title>slow</title><p>slow</p><img src='/slow.png'>"}}));
  pages.hold("/slow.png");
  start(pages.url());
  ASSERT_TRUE(
      wait_until([&] { return client_->state()["progress"].is_number(); }, "the progress line"));
  ASSERT_TRUE(shows(pages.url()));
  EXPECT_NE(client_->eval("return document.readyState;"), "complete");
  EXPECT_TRUE(client_->state()["progress"].is_number());
  pages.release("/slow.png");
  ASSERT_TRUE(wait_until([&] { return client_->state()["progress"].is_null(); },
                         "the progress line to go"));
  EXPECT_EQ(client_->eval("return document.readyState;"), "complete");
}

TEST_F(Recovery, ADeadPageProcessIsReplacedAndThePageComesBack) {
  Workspace workspace;
  start(workspace.url());
  ASSERT_TRUE(shows(workspace.url()));
  const auto first = client_->main_view().value("document", 0);
  // The engine's page processes are the client's children.
  std::string pids;
  run_command({"pgrep", "-P", std::to_string(client_->process().pid()), "WebKitWebProces"}, {},
              &pids);
  ASSERT_FALSE(pids.empty());
  std::istringstream in(pids);
  for (std::string pid; in >> pid;) kill(std::stoi(pid), SIGKILL);
  ASSERT_TRUE(client_->process().wait_output("[qor-desktop] 页面进程已退出: main ("));
  ASSERT_TRUE(wait_until([&] { return client_->main_view().value("document", 0) > first; },
                         "the page loaded again"));
  ASSERT_TRUE(shows(workspace.url()));
  EXPECT_EQ(client_->eval("return document.title;"), "workspace");
  // Whatever the person had in the page is gone: the client says why.
  ASSERT_TRUE(wait_until(
      [&] {
        return client_->state().value("notice", "") ==
               "页面出错，已重新载入：未保存的内容可能已丢失";
      },
      "the notice"));
}

TEST_F(Recovery, AnHttpErrorIsTheServersOwnPage) {
  HttpServer server({{"/", {500, "<!doctype html><title>oops</title>", "text/html"}}});
  start(server.url());
  ASSERT_TRUE(shows(server.url()));
  EXPECT_EQ(client_->eval("return document.title;"), "oops");
}

TEST_F(Recovery, TheFailurePageWithoutAFailureTellsNothing) {
  Workspace workspace;
  start(workspace.url());
  ASSERT_TRUE(shows(workspace.url()));
  // Only the client's own pages may go there.
  client_->press({"ctrl+comma"});
  ASSERT_TRUE(shows(kSettings));
  client_->eval("location.href = '" + kFailure + "';");
  ASSERT_TRUE(shows(kFailure));
  ASSERT_TRUE(client_->wait_js("document.getElementById('address').textContent === '—'",
                               "the failure page with nothing to tell"));
  EXPECT_EQ(failure()["why"], "当前没有加载失败的页面。");
}

TEST_F(Recovery, SettingsAreOneKeyOrOneClickAway) {
  Workspace workspace;
  start(workspace.url());
  ASSERT_TRUE(shows(workspace.url()));
  client_->press({"ctrl+comma"});
  ASSERT_TRUE(shows(kSettings));

  LateServer down;
  client_.reset();
  start(down.url());
  ASSERT_TRUE(shows(kFailure));
  failure();
  client_->click(".settings");
  ASSERT_TRUE(shows(kSettings));
}

TEST_F(Recovery, AltLeftRightAndTheMouseHistoryButtonsGoBackAndForward) {
  HttpServer pages(html_pages({{"/a", "<title>a</title>a"}, {"/b", "<title>b</title>b"}}));
  start(pages.url("/a"));
  ASSERT_TRUE(shows(pages.url("/a")));
  client_->eval("location.href = '/b';");
  ASSERT_TRUE(shows(pages.url("/b")));
  // Forward to the client's own page: only the client's own history step may go there.
  client_->press({"ctrl+comma"});
  ASSERT_TRUE(shows(kSettings));
  struct Way {
    const char* name;
    std::function<void()> back, forward;
  };
  const Way ways[] = {
      {"keys", [&] { client_->press({"alt+Left"}); }, [&] { client_->press({"alt+Right"}); }},
      // Over the page, where the pointer is when someone presses them.
      {"mouse buttons 8 and 9", [&] { client_->click_at(300, 300, 8); },
       [&] { client_->click_at(300, 300, 9); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.back();
    ASSERT_TRUE(shows(pages.url("/b")));
    way.forward();
    ASSERT_TRUE(shows(kSettings));
  }
}

TEST_F(Recovery, DialogsCarryTheProductsName) {
  // The dialog holds the page until it is answered, so a click opens it, not the test driver.
  HttpServer pages(html_pages({{"/",
                                "<title>ask</title><button id=ask style='width:200px;"
                                "height:80px' onclick='window.__answer = confirm(\"继续吗？\")'>"
                                "ask</button>"}}));
  start(pages.url());
  ASSERT_TRUE(shows(pages.url()));
  client_->click("#ask");
  // Every window titled with the product's name: the main window and, once it is up, the dialog.
  std::vector<std::string> dialogs;
  ASSERT_TRUE(wait_until([&] { return !(dialogs = client_->dialogs()).empty(); },
                         "a dialog titled with the product's name"));
  client_->answer(dialogs[0], "Return");
  ASSERT_TRUE(client_->wait_js("window.__answer === true", "the confirmed dialog"));
}

}  // namespace
}  // namespace qor::test
