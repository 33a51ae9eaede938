#include "app/setup.h"

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "files.h"
#include "mode/home.h"
#include "process.h"

namespace qor::app {
namespace {

TEST(Setup, WindowSizeFromMonitor) {
  struct Case {
    shell::Monitor monitor;
    double w, h;
    std::string log;
  } cases[] = {
      {{1440, 900, 1}, 1280, 828, "屏幕 1440x900 → 窗口 1280x828"},
      {{2880, 1800, 2}, 1280, 828, "屏幕 1440x900 → 窗口 1280x828"},
      {{1280, 800, 1}, 1280 * 0.92, 736, "屏幕 1280x800 → 窗口 1177.6000000000001x736"},
      {{1024, 768, 1}, 960, 768 * 0.92, "屏幕 1024x768 → 窗口 960x706.5600000000001"},
      {{2560, 1440, 1}, 1280, 840, "屏幕 2560x1440 → 窗口 1280x840"},
      {{800, 600, 1}, 960, 640, "屏幕 800x600 → 窗口 960x640"},
      {{2560, 1600, 1.5}, 1280, 840, "屏幕 1706.6666666666667x1066.6666666666667 → 窗口 1280x840"},
  };
  for (const auto& c : cases) {
    const WindowSize size = window_size(c.monitor);
    EXPECT_EQ(size.size.width, c.w);
    EXPECT_EQ(size.size.height, c.h);
    EXPECT_EQ(size.log, c.log);
  }
  const WindowSize none = window_size(std::nullopt);
  EXPECT_EQ(none.size.width, 1280);
  EXPECT_EQ(none.size.height, 840);
  EXPECT_FALSE(none.log);
}

TEST(Setup, FirstAddress) {
  config::BuiltInConfig config;
  config.default_server_url = "http://10.1.2.3";
  const std::optional<std::string> kept;
  struct Case {
    mode::ModeConfig mode;
    std::string address;
    std::optional<std::string> fallback;  // why the stored address gave way
  } cases[] = {
      {{"server", "http://192.168.1.5:5230/app"}, "http://192.168.1.5:5230/app", kept},
      {{"server", "  https://Example.COM  "}, "https://example.com/", kept},
      {{"server", ""}, "http://10.1.2.3/", "relative URL without a base"},
      {{"server", "192.168.1.5:5230"}, "http://10.1.2.3/", "relative URL without a base"},
      {{"server", "example.com"}, "http://10.1.2.3/", "relative URL without a base"},
      {{"server", "http://[::1/"}, "http://10.1.2.3/", "invalid IPv6 address"},
      {{"Server", "http://x/"}, "qor://localhost/index.html", kept},
      {{"local", "http://x/"}, "qor://localhost/index.html", kept},
      {{"", "http://x/"}, "qor://localhost/index.html", kept},
  };
  for (const auto& c : cases) {
    const FirstAddress got = first_address(c.mode, config);
    EXPECT_EQ(got.address, c.address) << c.mode.mode << " " << c.mode.server_url;
    EXPECT_EQ(got.fallback, c.fallback) << c.mode.mode << " " << c.mode.server_url;
  }
}

TEST(Setup, CreatesTheMainWindowThenStartsUpdates) {
  test::TempDir dir;
  test::ScopedEnv home("QOR_HOME", dir.path());
  ASSERT_TRUE(mode::write_config(dir.path().string(), {"local", ""}).ok());
  config::BuiltInConfig config;
  config.identity.product_name = "Tessaloom 小橼";
  config.default_server_url = "http://10.1.2.3";
  test::FakeShell shell;
  shell.monitor = shell::Monitor{1440, 900, 1};
  bool started = false;
  ASSERT_TRUE(setup(shell, config, {"a", "b"}, [&] { started = true; }).ok());
  ASSERT_EQ(shell.windows.size(), 1u);
  const auto& w = shell.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tessaloom 小橼");
  EXPECT_EQ(w.view.url, "qor://localhost/index.html");
  EXPECT_EQ(w.inner_size.width, 1280);
  EXPECT_EQ(w.inner_size.height, 828);
  EXPECT_EQ(w.min_size.width, 960);
  EXPECT_EQ(w.min_size.height, 640);
  // After the page API, the window's own scripts, in their order.
  EXPECT_EQ(std::vector<std::string>(w.view.scripts.end() - 2, w.view.scripts.end()),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(started);

  test::FakeShell broken;
  broken.fail_next = "cannot create window";
  started = false;
  EXPECT_EQ(setup(broken, config, {}, [&] { started = true; }).error(), "cannot create window");
  EXPECT_FALSE(started);
}

TEST(Setup, ShortestNumbers) {
  EXPECT_EQ(shortest_number(1280), "1280");
  EXPECT_EQ(shortest_number(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(shortest_number(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_number(1e-7), "0.0000001");
}

}  // namespace
}  // namespace qor::app
