// The update notice in the real client: one start-up line per feed outcome, and the event reaching
// a granted page that listens.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "harness.h"

namespace qor::e2e {
namespace {

// The update server on a free loopback port. Its answer to the feed can be held back until the
// test lets it go, so that a page can listen before the start-up notice arrives.
class FeedServer {
 public:
  FeedServer(int status, std::string body, bool held = false) : held_(held) {
    server_.Get("/releases/latest.json",
                [this, status, body](const httplib::Request&, httplib::Response& res) {
                  std::unique_lock lock(mutex_);
                  released_.wait_for(lock, kWait, [this] { return !held_; });
                  ++asked_;
                  res.status = status;
                  if (!body.empty()) res.set_content(body, "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FeedServer() {
    release();
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_;
  int asked_ = 0;
};

std::string manifest(const std::string& version) {
  return json{{"version", version},
              {"notes", "修复若干问题"},
              {"pub_date", "2026-12-01T08:00:00Z"},
              {"url", "http://127.0.0.1:9/qor-desktop.tar.gz"},
              {"signature", "c2lnbmF0dXJl"}}
      .dump();
}

class UpdateNotice : public testing::Test {
 protected:
  std::unique_ptr<Client> start(const FeedServer& feed, const std::string& grants = "") {
    write_file(home_of(root_.path()) / "desktop-mode.json",
               mode_record("server", workspace_.url()));
    Client::Options options{x_.display(), root_.path()};
    options.env = {{"QOR_TEST_UPDATE_HOST", feed.host()}, {"QOR_TEST_ACCESS_GRANTS", grants}};
    return std::make_unique<Client>(options);
  }

  TempDir root_;
  Workspace workspace_;
  Xvfb x_{1280, 800};
};

TEST_F(UpdateNotice, StartUpLineForEachOutcome) {
  const struct {
    int status;
    std::string body;
    std::string line;
  } cases[] = {
      {204, "", "[qor-desktop] 已是最新版本\n"},
      {200, manifest("0.2.1"), "[qor-desktop] 已是最新版本\n"},
      {200, manifest("v0.2.2"), "[qor-desktop] 发现新版本 0.2.2\n"},
      {404, "",
       "[qor-desktop] 检查更新失败: Could not fetch a valid release JSON from the remote\n"},
      {200, "<html>", "[qor-desktop] 检查更新失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.empty() ? std::to_string(c.status) : c.body);
    FeedServer feed(c.status, c.body);
    auto client = start(feed);
    ASSERT_TRUE(client->process().wait_output(c.line)) << client->process().out();
    // Exactly one notice at start-up: the periodic one is half an hour away.
    ASSERT_TRUE(client->ready());
    const std::string out = client->process().out();
    size_t lines = 0;
    for (const char* head : {"已是最新版本", "发现新版本", "检查更新失败"}) {
      for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        ++lines;
      }
    }
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_EQ(feed.asked(), 1);
  }
}

TEST_F(UpdateNotice, GrantedPageThatListensReceivesTheEvent) {
  FeedServer feed(200, manifest("0.2.2"), /*held=*/true);
  auto client = start(feed, workspace_.url().substr(0, workspace_.url().size() - 1));
  ASSERT_TRUE(client->ready());
  ASSERT_TRUE(client->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                               "the workspace page"));
  ASSERT_EQ(client->eval("window.__heard = [];"
                         "await window.__QOR__.listen('qor:update-available',"
                         "                            (e) => window.__heard.push(e));"
                         "return 'listening';"),
            "listening");
  feed.release();
  ASSERT_TRUE(client->wait_js("window.__heard.length > 0", "the update event"));
  const json heard = client->eval("return window.__heard;");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["event"], "qor:update-available");
  EXPECT_EQ(heard[0]["payload"],
            json({{"current", "0.2.1"}, {"notes", "修复若干问题"}, {"version", "0.2.2"}}));
  EXPECT_NE(client->process().out().find("[qor-desktop] 发现新版本 0.2.2\n"), std::string::npos);
}

}  // namespace
}  // namespace qor::e2e
