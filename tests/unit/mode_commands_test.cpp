#include "mode/commands.h"

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "files.h"
#include "mode/home.h"

namespace qor::mode {
namespace {

constexpr std::string_view kDefaultUrl = "http://10.1.2.3";
using json = nlohmann::json;

struct MainWindow : testing::Test {
  MainWindow() { EXPECT_TRUE(shell.create_window(test::main_window()).ok()); }
  test::FakeShell shell;
  test::TempDir dir;
};

TEST_F(MainWindow, SetModeStoresAndNavigates) {
  using O = std::optional<std::string>;
  struct Case {
    std::optional<ModeConfig> before;
    std::string mode;
    O server_url;
    ModeConfig stored;
    std::string script;
  } cases[] = {
      {{},
       "server",
       {},
       {"server", "http://10.1.2.3"},
       R"(window.location.replace("http://10.1.2.3");)"},
      {{{"local", "http://old"}},
       "LOCAL",
       {},
       {"server", "http://old"},
       R"(window.location.replace("http://old");)"},
      {{{"server", "http://old"}},
       "local",
       {},
       {"local", "http://old"},
       "window.location.replace('index.html');"},
      {{{"server", "http://old"}},
       "local",
       "",
       {"local", "http://old"},
       "window.location.replace('index.html');"},
      {{}, "", "   ", {"server", "   "}, R"(window.location.replace("   ");)"},
      {{},
       "server",
       "http://h/\"q\"\\b</script>",
       {"server", "http://h/\"q\"\\b</script>"},
       R"(window.location.replace("http://h/\"q\"\\b</script>");)"},
  };
  for (const auto& c : cases) {
    const std::string home = dir / "home";
    std::filesystem::remove_all(home);
    if (c.before) {
      ASSERT_TRUE(write_config(home, *c.before).ok());
    }
    shell.scripts.clear();

    const auto result = set_mode(shell, home, kDefaultUrl, c.mode, c.server_url);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, to_json(c.stored));
    EXPECT_EQ(load_config(home, "unused"), c.stored);
    EXPECT_EQ(get_mode(home, kDefaultUrl), to_json(c.stored));
    ASSERT_EQ(shell.scripts.size(), 1u) << c.mode;
    EXPECT_EQ(shell.scripts[0], std::make_pair(std::string("main"), c.script));
  }
}

TEST_F(MainWindow, StoredFileCarriesTheSameEscapes) {
  const std::string home = dir / "h";
  ASSERT_TRUE(set_mode(shell, home, kDefaultUrl, "server", "a\"b\\c").ok());
  EXPECT_EQ(test::read_file(config_path(home)),
            "{\n  \"mode\": \"server\",\n  \"serverUrl\": \"a\\\"b\\\\c\"\n}");
}

TEST_F(MainWindow, NoNavigationWhileThePanelSharesTheWindow) {
  ASSERT_TRUE(shell.add_child_webview("main", {"qor-panel", "http://p/", {}}).ok());
  const auto result = set_mode(shell, dir.path().string(), kDefaultUrl, "local", std::nullopt);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(load_config(dir.path().string(), kDefaultUrl).mode, "local");
  EXPECT_TRUE(shell.scripts.empty());
}

TEST_F(MainWindow, HandOverFailureIsReportedAfterTheFileIsWritten) {
  shell.fail_next = "web view is gone";
  const auto result = set_mode(shell, dir.path().string(), kDefaultUrl, "local", std::nullopt);
  EXPECT_EQ(result.error(), "web view is gone");
  EXPECT_EQ(load_config(dir.path().string(), kDefaultUrl).mode, "local");
}

TEST_F(MainWindow, UnwritableHomeChangesNothing) {
  test::write_file(dir / "file", "x");
  const auto result =
      set_mode(shell, (dir / "file/home").string(), kDefaultUrl, "local", std::nullopt);
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(shell.scripts.empty());
}

TEST(ModeCommands, WithoutMainWindowStoresOnly) {
  test::FakeShell shell;
  test::TempDir dir;
  ASSERT_TRUE(set_mode(shell, dir.path().string(), kDefaultUrl, "local", std::nullopt).ok());
  EXPECT_TRUE(shell.scripts.empty());
}

TEST(ModeCommands, HomeIsShownAsTextWhetherOrNotItExists) {
  EXPECT_EQ(get_qor_home("/no/such/dir"), json("/no/such/dir"));
  EXPECT_EQ(get_qor_home("/h/\xFF/x"), json("/h/\xEF\xBF\xBD/x"));
}

}  // namespace
}  // namespace qor::mode
