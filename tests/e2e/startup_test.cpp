// Start-up as a user sees it: which address the main window opens for each stored run mode, the
// size log line per screen, and the failure without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <optional>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";

enum class Opens { Workspace, Default, Settings };

// What stands at the run-mode file's path.
enum class Stored { Text, Fifo, DevZero };

struct StartCase {
  const char* name;
  std::optional<std::string> file;  // "{server}" stands for the workspace address
  Opens opens;
  // What the log names when the built-in address stands in for what was stored.
  const char* fallback = nullptr;
  Stored stored = Stored::Text;
};

const std::string kFallbackTo = "，改用内置服务器地址 ";

std::string fill(std::string text, const std::string& server) {
  const std::string mark = "{server}";
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), server);
  return text;
}

class StartAddress : public testing::TestWithParam<StartCase> {};

TEST_P(StartAddress, OpensTheAddressTheRunModeNames) {
  const StartCase& c = GetParam();
  TempDir root;
  Workspace workspace;
  const auto desktop = start_desktop(1280, 800);
  const fs::path file = home_of(root.path()) / "desktop-mode.json";
  if (c.file) write_file(file, fill(*c.file, workspace.url()));
  if (c.stored != Stored::Text) fs::create_directories(file.parent_path());
  if (c.stored == Stored::Fifo) {
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  }
  if (c.stored == Stored::DevZero) fs::create_symlink("/dev/zero", file);
  const std::string before = c.file ? read_file(file) : "";
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());

  switch (c.opens) {
    case Opens::Workspace:
      client.wait_url([&](const std::string& u) { return u == workspace.url(); }, "the workspace");
      EXPECT_EQ(client.eval("return document.title;"), "workspace");
      break;
    case Opens::Settings:
      client.wait_url([](const std::string& u) { return u == kSettings; }, "the settings page");
      break;
    case Opens::Default: {
      // The test's default server refuses connections: the failure page names the address.
      const std::string address = client.default_server() + "/";
      client.wait_url([](const std::string& u) { return u == "qor://localhost/failed.html"; },
                      "the failure page");
      EXPECT_TRUE(client.wait_js(
          "document.getElementById('address').textContent === " + json(address).dump(),
          "the failure page naming " + address));
      break;
    }
  }
  // The line comes before the window, so once the page is there its absence is certain too.
  if (c.fallback) {
    EXPECT_TRUE(client.process().wait_output("[qor-desktop] " + std::string(c.fallback) +
                                             kFallbackTo + client.default_server() + "/\n"));
  } else {
    EXPECT_EQ(client.process().out().find(kFallbackTo), std::string::npos);
  }
  // Falling back never rewrites what the user stored.
  if (c.file) {
    EXPECT_EQ(read_file(home_of(root.path()) / "desktop-mode.json"), before);
  }
  if (c.stored == Stored::Fifo) {
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
  } else if (c.stored == Stored::DevZero) {
    EXPECT_EQ(fs::read_symlink(file), "/dev/zero");
  }
}

constexpr const char* kNoBase = "保存的服务器地址无法解析（relative URL without a base）";
constexpr const char* kNotRegular = "运行模式文件无法使用（不是普通文件）";

INSTANTIATE_TEST_SUITE_P(
    Modes, StartAddress,
    testing::Values(
        StartCase{"NoFile", std::nullopt, Opens::Default},
        StartCase{"Server", R"({"mode":"server","serverUrl":"{server}"})", Opens::Workspace},
        StartCase{"ServerPadded", R"({"mode":"server","serverUrl":"  {server}\t"})",
                  Opens::Workspace},
        StartCase{"ServerEmptyAddress", R"({"mode":"server","serverUrl":""})", Opens::Default,
                  kNoBase},
        StartCase{"ServerNoScheme", R"({"mode":"server","serverUrl":"intranet.example"})",
                  Opens::Default, kNoBase},
        StartCase{"ServerHostPortNoScheme", R"({"mode":"server","serverUrl":"127.0.0.1:5230"})",
                  Opens::Default, kNoBase},
        StartCase{"UnreadableFile", "{not json", Opens::Default,
                  "运行模式文件无法使用（内容不是有效的运行模式记录）"},
        // Neither may hold start-up: a FIFO waits for a writer, /dev/zero never ends.
        StartCase{"Fifo", std::nullopt, Opens::Default, kNotRegular, Stored::Fifo},
        StartCase{"DevZero", std::nullopt, Opens::Default, kNotRegular, Stored::DevZero},
        StartCase{"CapitalServer", R"({"mode":"Server","serverUrl":"{server}"})", Opens::Settings},
        StartCase{"Local", R"({"mode":"local","serverUrl":"{server}"})", Opens::Settings},
        StartCase{"EmptyMode", R"({"mode":"","serverUrl":"{server}"})", Opens::Settings}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScreenCase {
  int width, height;
  const char* line;
  double window_w, window_h;
};

class ScreenSize : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenSize, LogsAndTakesTheSizeFromTheScreen) {
  const ScreenCase& c = GetParam();
  TempDir root;
  const auto desktop = start_desktop(c.width, c.height);
  write_file(home_of(root.path()) / "desktop-mode.json", R"({"mode":"local","serverUrl":""})");
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.process().wait_output(std::string("[qor-desktop] ") + c.line + "\n"));
  ASSERT_TRUE(client.ready());
  client.wait_url([](const std::string& u) { return u == kSettings; }, "the settings page");
  // The window takes whole pixels of the logical size.
  const json inner = client.eval("return [innerWidth, innerHeight];");
  EXPECT_EQ(inner, json({std::lround(c.window_w), std::lround(c.window_h)}));
  // All of it on the screen, however small the screen.
  const Geometry g = client.window_geometry();
  EXPECT_GE(g.x, 0);
  EXPECT_GE(g.y, 0);
  EXPECT_LE(g.x + g.width, c.width);
  EXPECT_LE(g.y + g.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenSize,
    testing::Values(
        ScreenCase{1440, 900, "屏幕 1440x900 → 窗口 1280x828", 1280, 828},
        ScreenCase{1280, 800, "屏幕 1280x800 → 窗口 1177.6000000000001x736", 1177.6, 736},
        ScreenCase{1024, 768, "屏幕 1024x768 → 窗口 960x706.5600000000001", 960, 706.56},
        ScreenCase{2560, 1440, "屏幕 2560x1440 → 窗口 1280x840", 1280, 840},
        // Smaller than the smallest window otherwise: the screen's height is the limit.
        ScreenCase{1024, 600, "屏幕 1024x600 → 窗口 960x600", 960, 600}),
    [](const auto& info) {
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

TEST(NoDisplay, EndsWithStatus101AndTheReason) {
  const auto none = no_display();
  if (!none) GTEST_SKIP() << "every session has a screen here";
  TempDir root;
  Client client({*none, root.path()});
  EXPECT_EQ(client.process().wait_exit(), 101);
  EXPECT_NE(client.process().err().find("error while running qor desktop: "), std::string::npos)
      << client.process().err();
}

}  // namespace
}  // namespace qor::test
