// The window where it was left: its frame kept across restarts, whichever way the client ended,
// and given up when it no longer fits the screen or the stored file is unusable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";

// The window's position and size as the desktop has them.
json geometry(Client& client) {
  const Geometry g = client.window_geometry();
  return {{"X", g.x}, {"Y", g.y}, {"WIDTH", g.width}, {"HEIGHT", g.height}};
}

bool placed(Client& client, int x, int y, int w, int h) {
  const json want = {{"X", x}, {"Y", y}, {"WIDTH", w}, {"HEIGHT", h}};
  json last;
  const bool ok = wait_until(
      [&] {
        last = geometry(client);
        return last == want;
      },
      "the window at " + want.dump());
  EXPECT_TRUE(ok) << last;
  return ok;
}

class WindowState : public testing::Test {
 protected:
  WindowState() {
    write_file(home_of(root_.path()) / "desktop-mode.json", R"({"mode":"local","serverUrl":""})");
  }
  std::unique_ptr<Client> start(Desktop& desktop) {
    auto client = std::make_unique<Client>(Client::Options{desktop, root_.path()});
    EXPECT_TRUE(client->ready());
    EXPECT_TRUE(client->wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
    return client;
  }
  json stored() { return json::parse(read_file(file_), nullptr, false); }

  TempDir root_;
  fs::path file_ = data_of(root_.path()) / "qor-desktop" / "window-state.json";
};

TEST_F(WindowState, KeptAcrossRestartsAndGivenUpOnASmallerScreen) {
  const auto desktop = start_desktop(1280, 800);
  {
    auto client = start(*desktop);
    const std::string id = client->window_id();
    client->desktop().resize(*client, id, 1000, 700);
    client->desktop().move(*client, id, 60, 50);
    ASSERT_TRUE(placed(*client, 60, 50, 1000, 700));
    client->press_closing("ctrl+w");
    ASSERT_EQ(client->process().wait_exit(), 0) << client->process().err();
  }
  EXPECT_EQ(stored(), json({{"x", 60},
                            {"y", 50},
                            {"width", 1000},
                            {"height", 700},
                            {"maximized", false},
                            {"fullscreen", false}}));
  {
    // Back where it was; quitting keeps it too.
    auto client = start(*desktop);
    ASSERT_TRUE(placed(*client, 60, 50, 1000, 700));
    EXPECT_EQ(client->eval("return [innerWidth, innerHeight];"), json({1000, 700}));
    const std::string id = client->window_id();
    client->desktop().move(*client, id, 200, 90);
    ASSERT_TRUE(placed(*client, 200, 90, 1000, 700));
    client->press_closing("ctrl+q");
    ASSERT_EQ(client->process().wait_exit(), 0) << client->process().err();
  }
  EXPECT_EQ(stored()["x"], 200);
  {
    // 200 + 1000 is past a 1024-pixel screen: sized from the screen and centred instead.
    const auto small = start_desktop(1024, 768);
    auto client = start(*small);
    ASSERT_TRUE(client->process().wait_output(
        "[qor-desktop] 屏幕 1024x768 → 窗口 960x706.5600000000001\n"));
    EXPECT_EQ(client->eval("return [innerWidth, innerHeight];"), json({960, 707}));
  }
}

TEST_F(WindowState, AnUnusableFileIsIgnoredWithALogLine) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"a record with a bad field",
       [](const fs::path& f) {
         write_file(f, R"({"x":0,"y":0,"width":"wide","height":700,"maximized":false,)"
                       R"("fullscreen":false})");
       },
       "width is not a number"},
      // Neither may hold up the start: a FIFO without a writer would block an ordinary open.
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, "不是普通文件"},
      {"a directory", [](const fs::path& f) { fs::create_directories(f); }, "不是普通文件"},
  };
  const auto desktop = start_desktop(1280, 800);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file_);
    fs::create_directories(file_.parent_path());
    c.make(file_);
    auto client = start(*desktop);
    ASSERT_TRUE(client->process().wait_output("[qor-desktop] 窗口状态已忽略 (" + c.why +
                                              "): " + file_.string() + "\n"));
    EXPECT_EQ(client->eval("return [innerWidth, innerHeight];"), json({1178, 736}));
    client->press_closing("ctrl+q");
    ASSERT_EQ(client->process().wait_exit(), 0) << client->process().err();
    // A record is written over a bad one; anything else in its place is left as it was.
    const bool file = std::string(c.name) == "a record with a bad field";
    EXPECT_EQ(fs::is_regular_file(file_), file);
    EXPECT_EQ(client->process().out().find("[qor-desktop] 窗口状态未保存 (不是普通文件): " +
                                           file_.string() + "\n") != std::string::npos,
              !file);
  }
}

}  // namespace
}  // namespace qor::test
