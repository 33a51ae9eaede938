// The settings page driven as a person would, with the pointer and the keyboard; the desktop keys;
// and the web view's storage, which belongs to the client whatever its binary is called.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";
const char* kBooted = "document.getElementById('home').textContent !== '…'";

class SettingsPage : public testing::Test {
 protected:
  bool start(const std::string& file) {
    write_file(mode_file(), file);
    client_ = std::make_unique<Client>(Client::Options{*desktop_, root_.path()});
    return client_->ready() &&
           client_->wait_url([](const std::string& u) { return u == kSettings; }, kSettings) &&
           client_->wait_js(kBooted, "the settings page to boot");
  }
  fs::path mode_file() const { return home_of(root_.path()) / "desktop-mode.json"; }
  json shown() {
    return client_->eval(R"JS(
      const $ = (id) => document.getElementById(id);
      return {home: $('home').textContent, url: $('url').value, status: $('status').textContent,
              server: $('m-server').className, local: $('m-local').className,
              fields: getComputedStyle($('server-fields')).display !== 'none',
              back: getComputedStyle($('back')).display !== 'none'};)JS");
  }
  // Replaces the address field's text as a person would.
  void type_address(const std::string& text) {
    client_->click("#url");
    client_->press_focused({"ctrl+a", "BackSpace"});
    if (!text.empty()) client_->type(text);
    ASSERT_TRUE(client_->wait_js("document.getElementById('url').value === " + json(text).dump(),
                                 "the typed address " + text));
  }
  std::int64_t document() { return client_->main_view().value("document", std::int64_t{0}); }

  TempDir root_;
  Workspace workspace_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  std::unique_ptr<Client> client_;
};

TEST_F(SettingsPage, SwitchesToServerModeWithTheTypedAddress) {
  ASSERT_TRUE(start(mode_record("local", "")));
  EXPECT_EQ(shown(), json({{"home", home_of(root_.path()).string()},
                           {"url", ""},
                           {"status", ""},
                           {"server", ""},
                           {"local", "active"},
                           {"fields", false},
                           {"back", false}}));

  client_->click("#m-server");
  ASSERT_TRUE(
      client_->wait_js("getComputedStyle(document.getElementById('server-fields'))"
                       ".display !== 'none'",
                       "the address field to show"));
  client_->click("#url");
  client_->type("  " + workspace_.url() + "  ");
  ASSERT_TRUE(client_->wait_js(
      "document.getElementById('url').value === " + json("  " + workspace_.url() + "  ").dump(),
      "the typed address"));
  EXPECT_EQ(shown()["server"], "active");

  client_->click(".apply");
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the workspace"));
  EXPECT_EQ(read_file(mode_file()), mode_record("server", workspace_.url()));
  // The workspace page paints no background of its own: the engine's white, not the settings
  // page's dark, is under it.
  const auto [width, height] = client_->window_size();
  const std::string shot = (root_.path() / "workspace.png").string();
  std::array<int, 3> corner{};
  EXPECT_TRUE(wait_until(
      [&] {
        return client_->screenshot(shot) &&
               (corner = client_->pixel(shot, width - 20, height - 20)) ==
                   std::array<int, 3>{255, 255, 255};
      },
      "a white corner under the workspace page"))
      << corner[0] << "," << corner[1] << "," << corner[2];
}

TEST_F(SettingsPage, NoLightFrameBeforeTheDarkSettingsPage) {
  write_file(mode_file(), mode_record("local", ""));
  client_ = std::make_unique<Client>(Client::Options{*desktop_, root_.path()});
  // From the first frame the window is on screen until the settings page has painted.
  client_->window_id();
  const std::string shot = (root_.path() / "frame.png").string();
  int frames = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        const bool booted =
            client_->main_view().value("url", "") == kSettings &&
            client_->request({{"op", "eval"}, {"js", std::string("return ") + kBooted + ";"}})
                    .value("value", false) == true;
        // Not Client::screenshot: it would wait for a frame of the page that is still booting.
        if (!desktop_->picture(*client_, shot, "main")) {
          return false;
        }
        ++frames;
        const auto [width, height] = client_->window_size();
        for (const auto& [x, y] : {std::pair{10, 10}, std::pair{width / 2, height - 10}}) {
          const auto rgb = client_->pixel(shot, x, y);
          EXPECT_LT(rgb[0] + rgb[1] + rgb[2], 3 * 96)
              << "frame " << frames << " at " << x << "," << y << ": " << rgb[0] << "," << rgb[1]
              << "," << rgb[2];
        }
        return booted;
      },
      "the settings page, painted"));
}

TEST_F(SettingsPage, LocalModeReloadsThePageWithLocalActive) {
  ASSERT_TRUE(start(R"({"mode":"Server","serverUrl":")" + workspace_.url() + "\"}"));
  json before = shown();
  EXPECT_EQ(before["server"], "active");
  EXPECT_EQ(before["url"], workspace_.url());
  // Start-up shows the settings page for any mode but exactly "server", so there is no way back.
  EXPECT_EQ(before["back"], false);
  const auto document = client_->main_view().value("document", 0);

  client_->click("#m-local");
  client_->click(".apply");
  ASSERT_TRUE(wait_until([&] { return client_->main_view().value("document", 0) > document; },
                         "the settings page to reload"));
  ASSERT_TRUE(client_->wait_js(kBooted, "the reloaded page to boot"));
  const json after = shown();
  EXPECT_EQ(after["local"], "active");
  EXPECT_EQ(after["server"], "");
  EXPECT_EQ(after["fields"], false);
  EXPECT_EQ(after["url"], workspace_.url());
  EXPECT_EQ(read_file(mode_file()), mode_record("local", workspace_.url()));
}

TEST_F(SettingsPage, EmptyAddressKeepsTheStoredOne) {
  ASSERT_TRUE(start(mode_record("local", workspace_.url())));
  client_->click("#m-server");
  client_->click("#url");
  client_->press_focused({"ctrl+a", "BackSpace"});
  ASSERT_TRUE(client_->wait_js("document.getElementById('url').value === ''", "an empty field"));
  client_->click(".apply");
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the stored workspace"));
  EXPECT_EQ(read_file(mode_file()), mode_record("server", workspace_.url()));
}

// What start-up could not open is refused where it is typed: the page says why, the file keeps its
// bytes and the window stays. Then Enter applies an address that works.
TEST_F(SettingsPage, RefusesAddressesThatCannotWorkAndEnterAppliesOneThatDoes) {
  const std::string before = mode_record("local", workspace_.url());
  ASSERT_TRUE(start(before));
  const auto page = document();
  client_->click("#m-server");
  ASSERT_TRUE(
      client_->wait_js("getComputedStyle(document.getElementById('server-fields'))"
                       ".display !== 'none'",
                       "the address field to show"));
  const std::string refused = "服务端地址无效：需要 http:// 或 https:// 开头、带主机名的地址";
  for (const std::string address :
       {"abc", "http://", "http://127.0 .0.1:18231/", "ftp://x/", "javascript:alert(1)",
        "file:///etc/passwd", "  192.168.1.5:5230  "}) {
    type_address(address);
    // The same refusal follows each click; clear it so that each one is seen.
    client_->eval("document.getElementById('status').textContent = ''; return 0;");
    client_->click(".apply");
    ASSERT_TRUE(client_->wait_js(
        "document.getElementById('status').textContent === " + json(refused).dump(),
        "the refusal of " + address));
    EXPECT_EQ(client_->eval("return document.getElementById('status').className;"), "hint error");
    EXPECT_EQ(read_file(mode_file()), before) << address;
    EXPECT_EQ(client_->main_view().value("url", ""), kSettings) << address;
    EXPECT_EQ(document(), page) << address;
  }

  type_address("  " + workspace_.url() + "  ");
  client_->press_focused({"Return"});
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the workspace after Enter"));
  EXPECT_EQ(read_file(mode_file()), mode_record("server", workspace_.url()));
}

// From the workspace, Ctrl+, brings the settings page, and one click leads back to the workspace
// without touching what is stored.
TEST_F(SettingsPage, ServerModeOffersTheWayBack) {
  const std::string before = R"({"mode":"server","serverUrl":")" + workspace_.url() + "\"}";
  write_file(mode_file(), before);
  client_ = std::make_unique<Client>(Client::Options{*desktop_, root_.path()});
  ASSERT_TRUE(client_->ready());
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the workspace"));
  client_->press({"ctrl+comma"});
  ASSERT_TRUE(client_->wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
  ASSERT_TRUE(client_->wait_js(kBooted, "the settings page to boot"));
  ASSERT_TRUE(
      client_->wait_js("getComputedStyle(document.getElementById('back')).display !== "
                       "'none'",
                       "the way back"));
  EXPECT_EQ(shown()["server"], "active");
  EXPECT_EQ(client_->eval("return document.getElementById('back').textContent;"), "返回工作区");
  if (std::getenv("QOR_E2E_SCREENSHOT")) {
    client_->painted_screenshot(screenshot_path(root_.path(), "settings-page.png"),
                                "a painted settings page");
  }

  client_->click("#back");
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the workspace again"));
  EXPECT_EQ(read_file(mode_file()), before);

  // Back to the page the person left, not to the start address.
  client_->eval("location.href = '/?doc=7';");
  ASSERT_TRUE(client_->wait_url(
      [&](const std::string& u) { return u == workspace_.url() + "?doc=7"; }, "a workspace page"));
  client_->press({"ctrl+comma"});
  ASSERT_TRUE(client_->wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
  ASSERT_TRUE(client_->wait_js(kBooted, "the settings page to boot"));
  ASSERT_TRUE(
      client_->wait_js("getComputedStyle(document.getElementById('back')).display !== "
                       "'none'",
                       "the way back"));
  client_->click("#back");
  ASSERT_TRUE(
      client_->wait_url([&](const std::string& u) { return u == workspace_.url() + "?doc=7"; },
                        "the page the person left"));
}

// 返回工作区 goes back to the page just behind, as it was left: where it was scrolled to, and with
// what the person had done in it, rather than loading it afresh at the top.
TEST_F(SettingsPage, TheWayBackFindsTheWorkspacePageAsItWasLeft) {
  HttpServer pages(html_pages(
      {{"/", "<title>long</title><div style='height:6000px'>a long workspace page</div>"}}));
  write_file(mode_file(), mode_record("server", pages.url()));
  client_ = std::make_unique<Client>(Client::Options{*desktop_, root_.path()});
  ASSERT_TRUE(client_->ready());
  ASSERT_TRUE(
      client_->wait_url([&](const std::string& u) { return u == pages.url(); }, "the workspace"));
  client_->eval("window.scrollTo(0, 2400); return 0;");
  ASSERT_TRUE(client_->wait_js("window.scrollY === 2400", "the page scrolled"));
  const auto page = document();
  client_->press({"ctrl+comma"});
  ASSERT_TRUE(client_->wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
  ASSERT_TRUE(client_->wait_js(kBooted, "the settings page to boot"));
  ASSERT_TRUE(client_->wait_js("!document.getElementById('back').hidden", "the way back"));
  client_->click("#back");
  ASSERT_TRUE(
      client_->wait_url([&](const std::string& u) { return u == pages.url(); }, "the workspace"));
  ASSERT_TRUE(client_->wait_js("window.scrollY === 2400", "the place the person left"));
  EXPECT_GT(document(), page);
  EXPECT_EQ(pages.requests("/"), 1);  // found again, not fetched again
}

// A stored server address that start-up cannot open leads nowhere, so it is not offered.
TEST_F(SettingsPage, NoWayBackToAnAddressThatCannotWork) {
  ASSERT_TRUE(start(mode_record("local", "javascript:alert(1)")));
  // Only server mode stores an address start-up opens; write the hand-edited file behind it.
  write_file(mode_file(), mode_record("server", "javascript:alert(1)"));
  const auto page = document();
  client_->eval("setTimeout(() => location.reload()); return 0;");
  ASSERT_TRUE(wait_until([&] { return document() > page; }, "the settings page to reload"));
  ASSERT_TRUE(client_->wait_js(kBooted, "the reloaded page to boot"));
  EXPECT_EQ(shown()["server"], "active");
  EXPECT_EQ(shown()["back"], false);
}

// The desktop's keys end the client as closing its window does.
class Keys : public testing::TestWithParam<const char*> {};

TEST_P(Keys, EndTheClient) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("local", ""));
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
  client.press_focused({GetParam()});
  EXPECT_EQ(client.process().wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktop, Keys, testing::Values("ctrl+q", "ctrl+w"), [](const auto& info) {
  return std::string(info.param).substr(std::string("ctrl+").size());
});

TEST(Storage, BelongsToTheClientWhateverItsBinaryIsCalled) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("local", ""));
  const fs::path renamed = root.path() / "bin" / "some-other-name";
  fs::create_directories(renamed.parent_path());
  fs::copy_file(QOR_DESKTOP_BIN, renamed);
  {
    Client client({*desktop, root.path(), renamed});
    ASSERT_TRUE(client.ready());
    ASSERT_TRUE(client.wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
    client.eval("localStorage.setItem('qor-e2e', 'kept'); return 0;");
    // Written to disk by the web view's own schedule; wait for it rather than guess.
    ASSERT_TRUE(wait_until(
        [&] {
          std::error_code ec;
          for (const auto& e : fs::recursive_directory_iterator(data_of(root.path()), ec)) {
            if (e.path().string().find("localstorage") != std::string::npos &&
                e.is_regular_file() && e.file_size() > 0) {
              return true;
            }
          }
          return false;
        },
        "local storage on disk"));
    client.press_focused({"ctrl+q"});
    EXPECT_EQ(client.process().wait_exit(), 0);
  }
  EXPECT_TRUE(fs::is_directory(data_of(root.path()) / "qor-desktop"));
  EXPECT_FALSE(fs::exists(data_of(root.path()) / "some-other-name"));

  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
  EXPECT_EQ(client.eval("return localStorage.getItem('qor-e2e');"), "kept");
}

}  // namespace
}  // namespace qor::test
