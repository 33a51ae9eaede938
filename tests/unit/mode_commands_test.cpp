/*
 * Drives set_mode against a fake shell and a temporary home directory, looking at both of its
 * effects: the stored record and the script that moves the main window. An address left out is
 * taken from the stored record, or from the default where there is none, and server mode checks it
 * before anything is written. The file comes first and the navigation second, so a refusal or a
 * failed write leaves the window alone, while a failed hand-over leaves the new record in place.
 * The remaining tests cover the window being absent or shared and how the home path is shown.
 */
#include "mode/commands.h"

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "files.h"
#include "mode/home.h"

namespace qor::mode {
namespace {

constexpr std::string_view kDefaultUrl = "http://10.1.2.3";
using json = nlohmann::json;

// set_mode sends its script to the window labelled "main", so the fixture opens one first. Tests
// that do without it are plain TESTs.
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
      // Stored as given; start-up and the page's navigation both drop the blanks.
      {{},
       "",
       "  https://ws.example.com/app  ",
       {"server", "  https://ws.example.com/app  "},
       R"(window.location.replace("  https://ws.example.com/app  ");)"},
      // Local mode never opens the address, so it is kept whatever it is.
      {{{"server", "http://old"}},
       "local",
       "abc",
       {"local", "abc"},
       "window.location.replace('index.html');"},
      {{},
       "server",
       "http://h/\"q\"\\b</script>",
       {"server", "http://h/\"q\"\\b</script>"},
       R"(window.location.replace("http://h/\"q\"\\b</script>");)"},
  };
  for (const auto& c : cases) {
    const std::string home = dir / "home";
    // The previous row left its own record here, which would otherwise supply the address for a
    // row that expects the default.
    std::filesystem::remove_all(home);
    if (c.before) {
      ASSERT_TRUE(write_config(home, *c.before).ok());
    }
    shell.scripts.clear();

    const auto result = set_mode(shell, home, kDefaultUrl, c.mode, c.server_url);
    ASSERT_TRUE(result.ok()) << result.error();
    // The answer to the caller is the record as stored, not the arguments as given.
    EXPECT_EQ(*result, to_json(c.stored));
    // No row expects "unused" as the address, so the first row's default address has to come from
    // the file itself and not from a fallback in load_config.
    EXPECT_EQ(load_config(home, "unused"), c.stored);
    EXPECT_EQ(get_mode(home, kDefaultUrl), to_json(c.stored));
    ASSERT_EQ(shell.scripts.size(), 1u) << c.mode;
    EXPECT_EQ(shell.scripts[0], std::make_pair(std::string("main"), c.script));
  }
}

TEST_F(MainWindow, StoredFileCarriesTheSameEscapes) {
  const std::string home = dir / "h";
  // The quote and the backslash each gain one backslash in the file, just as they do in the
  // script.
  ASSERT_TRUE(set_mode(shell, home, kDefaultUrl, "server", "http://a/\"b\\c").ok());
  EXPECT_EQ(test::read_file(config_path(home)),
            "{\n  \"mode\": \"server\",\n  \"serverUrl\": \"http://a/\\\"b\\\\c\"\n}");
}

// Server mode stores only an address that start-up can open; anything else leaves the file as it
// was, byte for byte, and the window where it is.
TEST_F(MainWindow, ServerModeRefusesAddressesStartUpCannotOpen) {
  const std::string l63(63, 'a');
  // Three labels of 63, one of 61 and three dots make 189 + 61 + 3 = 253 characters, the longest
  // name accepted. One more letter in the last label gives 254 and kHostNameTooLong, though that
  // label has only 62; a closing dot is not counted.
  const std::string l61(61, 'a');
  // 30 characters, 68 once encoded.
  const std::string cjk30 = "小橼工作区服务器地址小橼工作区服务器地址小橼工作区服务器地址";
  struct Case {
    std::string address;
    bool openable;
    // Read only for refused rows. Label and name lengths have errors of their own; the other
    // refusals share this one.
    std::string_view error = kInvalidServerUrl;
  } cases[] = {
      {"http://127.0.0.1:5230", true},
      {"  https://ws.example.com/app  ", true},
      {"\thttp://[::1]:8080/\n", true},
      {"HTTPS://WS.example.com", true},
      {"http:ws.example.com", true},  // the URL Standard reads it as http://ws.example.com/
      {"https:///path", true},        // the slashes are skipped: the host is "path"
      {"abc", false},
      {"192.168.1.5:5230", false},
      {"http://", false},
      {"http://:80/", false},
      {"http://127.0 .0.1:18231/", false},
      {"http://127.0.0.1:99999/", false},
      {"http://[::1/", false},
      {"ftp://x/", false},
      {"ws://x/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<h1>x</h1>", false},
      {"   ", false},
      // DNS allows 63 octets a label and 253 in all, counted after IDNA, the root's dot aside.
      {"http://" + l63 + ".example/", true},
      {"http://" + l63 + "." + l63 + "." + l63 + "." + l61 + "/", true},
      {"http://" + l63 + "." + l63 + "." + l63 + "." + l61 + "./", true},
      {"http://" + std::string(1990, 'a') + "/", false, kHostLabelTooLong},
      {"http://" + l63 + "a.example/", false, kHostLabelTooLong},
      {"https://" + cjk30 + ".cn/", false, kHostLabelTooLong},
      {"http://" + l63 + "." + l63 + "." + l63 + "." + l61 + "a/", false, kHostNameTooLong},
  };
  // Neither the canonical form nor any line feed at the end, so a rewrite would show.
  const std::string before = R"(["local","http://old"])";
  for (const auto& c : cases) {
    // The check alone and set_mode must agree on every address, so both are asked.
    EXPECT_EQ(openable_server_url(c.address), c.openable) << c.address;

    const std::string home = dir / "home";
    // Written anew for each row, because an accepted address replaces it.
    test::write_file(config_path(home), before);
    shell.scripts.clear();
    const auto result = set_mode(shell, home, kDefaultUrl, "server", c.address);
    if (c.openable) {
      ASSERT_TRUE(result.ok()) << c.address << ": " << result.error();
      // The address is stored with its surrounding blanks; the check passes over them but does not
      // trim what is kept.
      EXPECT_EQ(load_config(home, kDefaultUrl), (ModeConfig{"server", c.address}));
      EXPECT_EQ(shell.scripts.size(), 1u) << c.address;
    } else {
      ASSERT_FALSE(result.ok()) << c.address;
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(test::read_file(config_path(home)), before) << c.address;
      EXPECT_TRUE(shell.scripts.empty()) << c.address;
    }
  }
}

// An address that cannot work is refused whether it is typed or already stored (a hand-edited
// file), and a refusal creates neither the file nor the home directory.
TEST_F(MainWindow, ServerModeRefusesAStoredAddressThatCannotWork) {
  const std::string home = dir / "home";
  // Local mode may store an address that cannot be opened, which is how "abc" gets into the file
  // without hand-editing.
  ASSERT_TRUE(write_config(home, {"local", "abc"}).ok());
  const std::string before = test::read_file(config_path(home));
  // With no address given, set_mode falls back to the stored "abc" and must check that as strictly
  // as a typed one.
  for (const auto& kept : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(set_mode(shell, home, kDefaultUrl, "server", kept).error(), kInvalidServerUrl);
    EXPECT_EQ(test::read_file(config_path(home)), before);
  }

  const std::string fresh = dir / "fresh";
  // With no file either, the default address is the one used, and it is checked too.
  EXPECT_EQ(set_mode(shell, fresh, "not a url", "server", std::nullopt).error(), kInvalidServerUrl);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_TRUE(shell.scripts.empty());
}

TEST_F(MainWindow, NoNavigationWhileThePanelSharesTheWindow) {
  ASSERT_TRUE(shell.add_child_webview("main", {"qor-panel", "http://p/", {}}).ok());
  const auto result = set_mode(shell, dir.path().string(), kDefaultUrl, "local", std::nullopt);
  // Leaving the window where it is counts as success: the mode is stored, and only the script is
  // left out.
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(load_config(dir.path().string(), kDefaultUrl).mode, "local");
  EXPECT_TRUE(shell.scripts.empty());
}

TEST_F(MainWindow, HandOverFailureIsReportedAfterTheFileIsWritten) {
  // Makes the fake shell's next call fail with this text. The caller then gets an error although
  // the mode on disk has already changed, so an error from set_mode does not prove that nothing
  // was stored.
  shell.fail_next = "web view is gone";
  const auto result = set_mode(shell, dir.path().string(), kDefaultUrl, "local", std::nullopt);
  EXPECT_EQ(result.error(), "web view is gone");
  EXPECT_EQ(load_config(dir.path().string(), kDefaultUrl).mode, "local");
}

TEST_F(MainWindow, UnwritableHomeChangesNothing) {
  test::write_file(dir / "file", "x");
  // The home would lie beneath a regular file, so the write fails, and set_mode must stop there
  // without sending the script.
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
  // A lone 0xFF is not valid UTF-8, and the JSON library refuses to serialize such a string. The
  // byte is therefore replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(get_qor_home("/h/\xFF/x"), json("/h/\xEF\xBF\xBD/x"));
}

}  // namespace
}  // namespace qor::mode
