// The update notice in the real client: one start-up line per feed outcome, and the event reaching
// a granted page that listens.
#include <gtest/gtest.h>

#include "client.h"

namespace qor::test {
namespace {

// The path each test gives its feed and later counts requests under, so both uses have to name the
// same one.
constexpr const char* kFeedPath = "/releases/latest.json";

// Just the version differs between callers. The notes text is repeated in the payload the event
// test expects, so a change here needs the same change there.
std::string manifest(const std::string& version) {
  return json{{"version", version},
              {"notes", "修复若干问题"},
              {"pub_date", "2026-12-01T08:00:00Z"},
              {"url", "http://127.0.0.1:9/qor-desktop.tar.gz"},
              {"signature", "c2lnbmF0dXJl"}}
      .dump();
}

// Root, workspace and desktop last for the whole test, while every round of a loop gets its own
// feed and client on top of them.
class UpdateNotice : public testing::Test {
 protected:
  // The stored mode sends the main window to the workspace page. The two variables go in through
  // options.env, which the Client constructor applies last, so this feed replaces the closed host
  // that clients get by default.
  std::unique_ptr<Client> start(const HttpServer& feed, const std::string& grants = "") {
    write_file(home_of(root_.path()) / "desktop-mode.json",
               mode_record("server", workspace_.url()));
    Client::Options options{*desktop_, root_.path()};
    options.env = {{"QOR_TEST_UPDATE_HOST", feed.host()}, {"QOR_TEST_ACCESS_GRANTS", grants}};
    return std::make_unique<Client>(options);
  }

  TempDir root_;
  Workspace workspace_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
};

TEST_F(UpdateNotice, StartUpLineForEachOutcome) {
  // The running version is 0.2.1, so the same version in the feed counts as up to date, and
  // "v0.2.2" is logged without its "v". The last line stops after the colon: the reason a parser
  // gives for "<html>" is not pinned.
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
    // Declared before the client, so it is destroyed after it, and new in each round, so its
    // request count starts at zero.
    HttpServer feed(
        {{kFeedPath, {.status = c.status, .body = c.body, .type = "application/json"}}});
    auto client = start(feed);
    ASSERT_TRUE(client->process().wait_output(c.line)) << client->process().out();
    // Exactly one notice at start-up: the periodic one is half an hour away.
    ASSERT_TRUE(client->ready());
    const std::string out = client->process().out();
    // Counts every notice of any kind, not just the expected one: a single "发现新版本" gives 0 + 1 + 0
    // = 1, and a failure line beside it would give 2.
    size_t lines = 0;
    for (const char* head : {"已是最新版本", "发现新版本", "检查更新失败"}) {
      for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        ++lines;
      }
    }
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_EQ(feed.requests(kFeedPath), 1);
  }
}

TEST_F(UpdateNotice, GrantedPageThatListensReceivesTheEvent) {
  // Held until the page listens, or answered at once, before the page could listen.
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "a feed that answers after the page listens"
                      : "a feed that answers at once");
    HttpServer feed({{kFeedPath, {.body = manifest("0.2.2"), .type = "application/json"}}});
    // Has to come before the client starts, or the first check could be answered before the page
    // listens.
    if (held) feed.hold(kFeedPath);
    // The grant is an origin, so the final slash of the workspace address is cut off.
    auto client = start(feed, workspace_.url().substr(0, workspace_.url().size() - 1));
    ASSERT_TRUE(client->ready());
    // The log line proves the answer was handled before listen is called below, which makes this
    // the late-listener case.
    if (!held) {
      ASSERT_TRUE(client->process().wait_output("[qor-desktop] 发现新版本 0.2.2\n"));
    }
    ASSERT_TRUE(client->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                 "the workspace page"));
    // The await returns once listening is set up, so the release below cannot overtake it.
    ASSERT_EQ(client->eval("window.__heard = [];"
                           "await window.__QOR__.listen('qor:update-available',"
                           "                            (e) => window.__heard.push(e));"
                           "return 'listening';"),
              "listening");
    if (held) feed.release(kFeedPath);
    ASSERT_TRUE(client->wait_js("window.__heard.length > 0", "the update event"));
    // Once for this document, however often it listens.
    client->eval("await window.__QOR__.listen('qor:update-available', () => {});");
    // Only the first callback records anything, so a size of 1 means that it was called once.
    const json heard = client->eval("return window.__heard;");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["event"], "qor:update-available");
    // Compares the whole object: the manifest's url, signature and pub_date must not show up in
    // the payload.
    EXPECT_EQ(heard[0]["payload"],
              json({{"current", "0.2.1"}, {"notes", "修复若干问题"}, {"version", "0.2.2"}}));
    EXPECT_NE(client->process().out().find("[qor-desktop] 发现新版本 0.2.2\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace qor::test
