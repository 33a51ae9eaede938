// The settings page driven as a person would, with the pointer and the keyboard; the desktop keys;
// and the web view's storage, which belongs to the client whatever its binary is called.
#include <gtest/gtest.h>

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
    client_ = std::make_unique<Client>(Client::Options{x_.display(), root_.path()});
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
              fields: getComputedStyle($('server-fields')).display !== 'none'};)JS");
  }

  TempDir root_;
  Workspace workspace_;
  Xvfb x_{1280, 800};
  std::unique_ptr<Client> client_;
};

TEST_F(SettingsPage, SwitchesToServerModeWithTheTypedAddress) {
  ASSERT_TRUE(start(mode_record("local", "")));
  EXPECT_EQ(shown(), json({{"home", home_of(root_.path()).string()},
                           {"url", ""},
                           {"status", ""},
                           {"server", ""},
                           {"local", "active"},
                           {"fields", false}}));

  client_->click("#m-server");
  ASSERT_TRUE(
      client_->wait_js("getComputedStyle(document.getElementById('server-fields'))"
                       ".display !== 'none'",
                       "the address field to show"));
  client_->click("#url");
  client_->xdotool({"type", "--delay", "5", "  " + workspace_.url() + "  "});
  ASSERT_TRUE(client_->wait_js(
      "document.getElementById('url').value === " + json("  " + workspace_.url() + "  ").dump(),
      "the typed address"));
  EXPECT_EQ(shown()["server"], "active");
  if (std::getenv("QOR_E2E_SCREENSHOT")) {
    client_->painted_screenshot(screenshot_path(root_.path(), "settings-page.png"),
                                "a painted settings page");
  }

  client_->click(".apply");
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the workspace"));
  EXPECT_EQ(read_file(mode_file()), mode_record("server", workspace_.url()));
}

TEST_F(SettingsPage, LocalModeReloadsThePageWithLocalActive) {
  ASSERT_TRUE(start(R"({"mode":"Server","serverUrl":")" + workspace_.url() + "\"}"));
  json before = shown();
  EXPECT_EQ(before["server"], "active");
  EXPECT_EQ(before["url"], workspace_.url());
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
  client_->xdotool({"key", "ctrl+a", "BackSpace"});
  ASSERT_TRUE(client_->wait_js("document.getElementById('url').value === ''", "an empty field"));
  client_->click(".apply");
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the stored workspace"));
  EXPECT_EQ(read_file(mode_file()), mode_record("server", workspace_.url()));
}

// The desktop's keys end the client as closing its window does.
class Keys : public testing::TestWithParam<const char*> {};

TEST_P(Keys, EndTheClient) {
  TempDir root;
  Xvfb x(1280, 800);
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("local", ""));
  Client client({x.display(), root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
  client.xdotool({"key", GetParam()});
  EXPECT_EQ(client.process().wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktop, Keys, testing::Values("ctrl+q", "ctrl+w"), [](const auto& info) {
  return std::string(info.param).substr(std::string("ctrl+").size());
});

TEST(Storage, BelongsToTheClientWhateverItsBinaryIsCalled) {
  TempDir root;
  Xvfb x(1280, 800);
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("local", ""));
  const fs::path renamed = root.path() / "bin" / "some-other-name";
  fs::create_directories(renamed.parent_path());
  fs::copy_file(QOR_DESKTOP_BIN, renamed);
  {
    Client client({x.display(), root.path(), renamed});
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
    client.xdotool({"key", "ctrl+q"});
    EXPECT_EQ(client.process().wait_exit(), 0);
  }
  EXPECT_TRUE(fs::is_directory(data_of(root.path()) / "qor-desktop"));
  EXPECT_FALSE(fs::exists(data_of(root.path()) / "some-other-name"));

  Client client({x.display(), root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([](const std::string& u) { return u == kSettings; }, kSettings));
  EXPECT_EQ(client.eval("return localStorage.getItem('qor-e2e');"), "kept");
}

}  // namespace
}  // namespace qor::test
