// The window where it was left: its frame kept across restarts, whichever way the client ended,
// and given up when it no longer fits the screen or the stored file is unusable.
#include <gtest/gtest.h>

#include <sstream>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";

// The window's position and size as the X server has them.
json geometry(Client& client) {
  std::string out;
  run_command({"xdotool", "getwindowgeometry", "--shell", client.window_id()},
              {{"DISPLAY", client.display()}}, &out);
  json g = json::object();
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && line.substr(0, eq) != "WINDOW" &&
        line.substr(0, eq) != "SCREEN") {
      g[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    }
  }
  return g;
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
  std::unique_ptr<Client> start(const Xvfb& x) {
    auto client = std::make_unique<Client>(Client::Options{x.display(), root_.path()});
    EXPECT_TRUE(client->ready());
    EXPECT_TRUE(client->wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
    return client;
  }
  json stored() { return json::parse(read_file(file_), nullptr, false); }

  TempDir root_;
  fs::path file_ = data_of(root_.path()) / "qor-desktop" / "window-state.json";
};

TEST_F(WindowState, KeptAcrossRestartsAndGivenUpOnASmallerScreen) {
  Xvfb x(1280, 800);
  {
    auto client = start(x);
    const std::string id = client->window_id();
    client->xdotool({"windowsize", id, "1000", "700"});
    client->xdotool({"windowmove", id, "60", "50"});
    ASSERT_TRUE(placed(*client, 60, 50, 1000, 700));
    // Not Client::xdotool: the window is gone before xdotool lets go of the keys, which it
    // reports as a failure, and the keys stay down (auto-repeat would close the next window).
    run_command({"xdotool", "key", "--window", id, "ctrl+w"}, {{"DISPLAY", x.display()}});
    client->xdotool({"keyup", "ctrl+w"});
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
    auto client = start(x);
    ASSERT_TRUE(placed(*client, 60, 50, 1000, 700));
    EXPECT_EQ(client->eval("return [innerWidth, innerHeight];"), json({1000, 700}));
    const std::string id = client->window_id();
    client->xdotool({"windowmove", id, "200", "90"});
    ASSERT_TRUE(placed(*client, 200, 90, 1000, 700));
    // As for Ctrl+W above: the client may be gone before xdotool lets go of the keys.
    run_command({"xdotool", "key", "--window", id, "ctrl+q"}, {{"DISPLAY", x.display()}});
    client->xdotool({"keyup", "ctrl+q"});
    ASSERT_EQ(client->process().wait_exit(), 0) << client->process().err();
  }
  EXPECT_EQ(stored()["x"], 200);
  {
    // 200 + 1000 is past a 1024-pixel screen: sized from the screen and centred instead.
    Xvfb small(1024, 768);
    auto client = start(small);
    ASSERT_TRUE(client->process().wait_output(
        "[qor-desktop] 屏幕 1024x768 → 窗口 960x706.5600000000001\n"));
    EXPECT_EQ(client->eval("return [innerWidth, innerHeight];"), json({960, 707}));
  }
}

TEST_F(WindowState, AnUnusableFileIsIgnoredWithALogLine) {
  write_file(file_,
             R"({"x":0,"y":0,"width":"wide","height":700,"maximized":false,"fullscreen":false})");
  Xvfb x(1280, 800);
  auto client = start(x);
  ASSERT_TRUE(client->process().wait_output(
      "[qor-desktop] 窗口状态已忽略 (width is not a number): " + file_.string() + "\n"));
  EXPECT_EQ(client->eval("return [innerWidth, innerHeight];"), json({1178, 736}));
}

}  // namespace
}  // namespace qor::test
