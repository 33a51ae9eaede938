// Start-up as a user sees it: which address the main window opens for each stored run mode, the
// size log line per screen, and the failure without a display.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";

enum class Opens { Workspace, Default, Settings };

struct StartCase {
  const char* name;
  std::optional<std::string> file;  // "{server}" stands for the workspace address
  Opens opens;
};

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
  Xvfb x(1280, 800);
  if (c.file)
    write_file(home_of(root.path()) / "desktop-mode.json", fill(*c.file, workspace.url()));
  const std::string before = c.file ? read_file(home_of(root.path()) / "desktop-mode.json") : "";
  Client client({x.display(), root.path()});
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
  // Falling back never rewrites what the user stored.
  if (c.file) {
    EXPECT_EQ(read_file(home_of(root.path()) / "desktop-mode.json"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StartAddress,
    testing::Values(
        StartCase{"NoFile", std::nullopt, Opens::Default},
        StartCase{"Server", R"({"mode":"server","serverUrl":"{server}"})", Opens::Workspace},
        StartCase{"ServerPadded", R"({"mode":"server","serverUrl":"  {server}\t"})",
                  Opens::Workspace},
        StartCase{"ServerEmptyAddress", R"({"mode":"server","serverUrl":""})", Opens::Default},
        StartCase{"ServerNoScheme", R"({"mode":"server","serverUrl":"intranet.example"})",
                  Opens::Default},
        StartCase{"ServerHostPortNoScheme", R"({"mode":"server","serverUrl":"127.0.0.1:5230"})",
                  Opens::Default},
        StartCase{"UnreadableFile", "{not json", Opens::Default},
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
  Xvfb x(c.width, c.height);
  write_file(home_of(root.path()) / "desktop-mode.json", R"({"mode":"local","serverUrl":""})");
  Client client({x.display(), root.path()});
  ASSERT_TRUE(client.process().wait_output(std::string("[qor-desktop] ") + c.line + "\n"));
  ASSERT_TRUE(client.ready());
  client.wait_url([](const std::string& u) { return u == kSettings; }, "the settings page");
  // The window takes whole pixels of the logical size.
  const json inner = client.eval("return [innerWidth, innerHeight];");
  EXPECT_EQ(inner, json({std::lround(c.window_w), std::lround(c.window_h)}));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenSize,
    testing::Values(
        ScreenCase{1440, 900, "屏幕 1440x900 → 窗口 1280x828", 1280, 828},
        ScreenCase{1280, 800, "屏幕 1280x800 → 窗口 1177.6000000000001x736", 1177.6, 736},
        ScreenCase{1024, 768, "屏幕 1024x768 → 窗口 960x706.5600000000001", 960, 706.56},
        ScreenCase{2560, 1440, "屏幕 2560x1440 → 窗口 1280x840", 1280, 840}),
    [](const auto& info) {
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

TEST(NoDisplay, EndsWithStatus101AndTheReason) {
  TempDir root;
  Client client({"", root.path()});
  EXPECT_EQ(client.process().wait_exit(), 101);
  EXPECT_NE(client.process().err().find("error while running qor desktop: "), std::string::npos)
      << client.process().err();
}

}  // namespace
}  // namespace qor::test
