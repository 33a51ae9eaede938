/*
 * Checks how the client's first window is prepared: its size from the monitor and the free work
 * area, the address it opens, and the number text in the size log line. The functions behind these
 * are driven by tables, then setup runs against a FakeShell whose recorded windows show what was
 * asked for. Tests that call setup point QOR_HOME at a temporary directory first, so the stored
 * mode comes from the test and not from the machine.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "app/window_fit.h"
#include "fake_shell.h"
#include "files.h"
#include "mode/home.h"
#include "process.h"

namespace qor::app {
namespace {

// The monitor's pixels are divided by its scale, 92% of each side is taken, and the result is held
// within 960 to 1280 wide and 640 to 840 high. At scale 2, 2880x1800 is 1440x900, then 1324.8x828,
// and the width is cut to 1280; 800x600 gives 736x552, raised to 960x640.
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
      {{1920, 1080, 1.25}, 1280, 864 * 0.92, "屏幕 1536x864 → 窗口 1280x794.88"},
      {{1366, 768, 1}, 1366 * 0.92, 768 * 0.92, "屏幕 1366x768 → 窗口 1256.72x706.5600000000001"},
      {{2736, 1824, 2.25},
       1216 * 0.92,
       1824 / 2.25 * 0.92,
       "屏幕 1216x810.6666666666666 → 窗口 1118.72x745.8133333333333"},
      {{3840, 2160, 1.75}, 1280, 840, "屏幕 2194.285714285714x1234.2857142857142 → 窗口 1280x840"},
      {{1600, 900, 1.1},
       1280,
       900 / 1.1 * 0.92,
       "屏幕 1454.5454545454545x818.1818181818181 → 窗口 1280x752.7272727272727"},
  };
  for (const auto& c : cases) {
    const WindowSize size = window_size(c.monitor);
    // The doubles are compared exactly, so the table writes them as expressions: 768 * 0.92 is the
    // double that prints as 706.5600000000001, not 706.56.
    EXPECT_EQ(size.size.width, c.w);
    EXPECT_EQ(size.size.height, c.h);
    EXPECT_EQ(size.log, c.log);
  }
  const WindowSize none = window_size(std::nullopt);
  EXPECT_EQ(none.size.width, 1280);
  EXPECT_EQ(none.size.height, 840);
  EXPECT_FALSE(none.log);
}

// Whatever the sizes above ask for, the window and its minimum fit the work area of the screen it
// opens on: the screen less its bars, less the window's own title bar where the system tells it.
TEST(Setup, TheWindowFitsTheWorkAreaOfItsScreen) {
  using shell::WorkArea;
  // Larger than the screen under test and not marked primary: if it were picked by mistake, the
  // 1024x600 cases would come out as 960x640.
  const WorkArea wide{{0, 0, 2560, 1440}, {}, false};
  // A work area is the free rectangle, the room the window's frame takes, and whether the screen
  // is primary. An area 573 high less a title bar of 37 leaves 536, so the wanted height and the
  // minimum, both 640, drop to 536. With 875 less 28 there is room for 847, so 828 and the 960x640
  // minimum stand.
  struct Case {
    const char* what;
    shell::Monitor monitor;
    std::vector<WorkArea> screens;
    shell::Size size, min;
    std::string log;
  } cases[] = {
      {"1024 x 600, the whole screen free",
       {1024, 600, 1},
       {{{0, 0, 1024, 600}, {}, true}},
       {960, 600},
       {960, 600},
       "屏幕 1024x600 → 窗口 960x600"},
      {"1024 x 600 with a top bar and a known title bar",
       {1024, 600, 1},
       {{{0, 27, 1024, 573}, {0, 37}, true}},
       {960, 536},
       {960, 536},
       "屏幕 1024x600 → 窗口 960x536"},
      {"800 x 600",
       {800, 600, 1},
       {{{0, 0, 800, 600}, {}, true}},
       {800, 600},
       {800, 600},
       "屏幕 800x600 → 窗口 800x600"},
      {"a menu bar and title bar that leave room enough",
       {1440, 900, 1},
       {{{0, 25, 1440, 875}, {0, 28}, true}},
       {1280, 828},
       {960, 640},
       "屏幕 1440x900 → 窗口 1280x828"},
      {"the primary screen is not the first listed",
       {1024, 600, 1},
       {wide, {{2560, 0, 1024, 600}, {}, true}},
       {960, 600},
       {960, 600},
       "屏幕 1024x600 → 窗口 960x600"},
      {"no primary named: the first",
       {1024, 600, 1},
       {{{0, 0, 1024, 600}, {}, false}, wide},
       {960, 600},
       {960, 600},
       "屏幕 1024x600 → 窗口 960x600"},
      {"no screen known",
       {1024, 600, 1},
       {},
       {960, 640},
       {960, 640},
       "屏幕 1024x600 → 窗口 960x640"},
      {"a screen that gives no extent limits nothing",
       {1024, 600, 1},
       {{{0, 0, 0, 0}, {}, true}},
       {960, 640},
       {960, 640},
       "屏幕 1024x600 → 窗口 960x640"},
  };
  test::TempDir dir;
  test::ScopedEnv home("QOR_HOME", dir.path());
  config::BuiltInConfig config;
  config.default_server_url = "http://10.1.2.3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(window_size(c.monitor, opening_room(c.screens)).log, c.log);
    test::FakeShell shell;
    shell.monitor = c.monitor;
    shell.backend().screen_areas = c.screens;
    ASSERT_TRUE(setup(shell, config, {}, nullptr).ok());
    ASSERT_EQ(shell.windows.size(), 1u);
    const auto& w = shell.windows[0];
    EXPECT_EQ(w.inner_size.width, c.size.width);
    EXPECT_EQ(w.inner_size.height, c.size.height);
    EXPECT_EQ(w.min_size.width, c.min.width);
    EXPECT_EQ(w.min_size.height, c.min.height);
  }
  // Without a monitor the default size fits too.
  const WindowSize none = window_size(std::nullopt, shell::Size{1024, 573});
  EXPECT_EQ(none.size.width, 1024);
  EXPECT_EQ(none.size.height, 573);
}

// Only the exact mode "server" uses the stored address; "Server", "local" and an empty mode open
// the built-in page and give no fallback reason. A stored address is trimmed and normalised, and
// one that does not parse gives way to the configured default, with the parse error as the reason.
// Without a scheme, as in example.com, it counts as relative.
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
  // When the window cannot be created, setup returns the shell's error and must not run the
  // callback, so updates do not start without a window.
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

// The log line's numbers were written by the standard library's shortest fixed form; they must
// read the same, whatever the value: screens and scales, powers of two and their neighbours (where
// the interval is lopsided), whole numbers beyond 2^53, the smallest and largest doubles, and
// random bit patterns.
TEST(Setup, ShortestNumbersAreTheStandardLibrarysFixedForm) {
  // The buffer holds the longest fixed forms with room to spare: 5e-324 takes 326 characters and
  // the largest double 309 digits. A failed conversion yields a text that cannot match.
  const auto standard = [](double value) {
    char buf[1100];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return ec == std::errc{} ? std::string(buf, end) : "(too long)";
  };
  // Edges picked by hand: 9007199254740993.0 is 2^53 + 1, which no double holds, so
  // 9007199254740992 is stored; 4503599627370495.5 is the largest double with a fraction; -0.0
  // must keep its sign.
  std::vector<double> values = {0.5,
                                -1.5,
                                -0.0,
                                1e23,
                                9007199254740993.0,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                4503599627370495.5,
                                0.1,
                                2.0 / 3.0};
  for (int width = 600; width <= 7680; width += 7) {
    for (const double scale : {1.0, 1.1, 1.25, 1.3333333333333333, 1.5, 1.75, 2.0, 2.25, 3.0}) {
      values.push_back(width / scale);
      values.push_back(width / scale * 0.92);
    }
  }
  // From the smallest subnormal to the largest power of two a double holds. The second argument of
  // nextafter is only a direction: 1e308 lies above 2^1023, about 8.99e307, so the last value is
  // the upper neighbour even there.
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    const double power = std::ldexp(1.0, exponent);
    values.insert(values.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308)});
  }
  // The fixed seed gives the same patterns on each run, so a failure can be repeated. The bits are
  // copied rather than converted, which reaches the whole exponent range; NaN patterns are
  // dropped.
  std::mt19937_64 random(23);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isnan(value)) values.push_back(value);
  }
  int wrong = 0;
  for (const double value : values) {
    if (shortest_number(value) == standard(value)) continue;
    EXPECT_EQ(shortest_number(value), standard(value));
    if (++wrong == 10) break;  // the first few say enough
  }
}

}  // namespace
}  // namespace qor::app
