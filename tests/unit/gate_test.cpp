#include "config/gate.h"

#include <gtest/gtest.h>

#include "common/assets.h"

namespace qor::config {
namespace {

TEST(Gate, OutcomesByPageAndCommand) {
  const AccessRules none;
  const AccessRules granted{{"http://127.0.0.1:5230"}};
  enum Outcome { Pass, Refuse };
  struct Case {
    const AccessRules& rules;
    std::string page;
    std::string command;
    Outcome expected;
  } cases[] = {
      // The client's own page: own and unknown names pass; service commands never.
      {none, "qor://localhost/index.html", "get_mode", Pass},
      {none, "qor://localhost/index.html", "panel_webview_open", Pass},
      {none, "qor://localhost/", "no_such_command", Pass},
      {none, "qor://localhost/index.html", "event:subscribe", Refuse},
      {none, "qor://localhost/index.html", "opener:open_url",
       Pass},  // its grant checks the address
      {none, "http://172.16.0.10/", "opener:open_url", Pass},
      {none, "qor://localhost/index.html", "updater:check", Refuse},
      // Look-alikes of the local origin.
      {none, "qor://localhost.evil/index.html", "get_mode", Refuse},
      {none, "qor://localhost@evil/index.html", "get_mode", Refuse},
      {none, "qor://evil@localhost/index.html", "get_mode", Refuse},
      {none, "qor://localhost:8080/index.html", "get_mode", Refuse},
      {none, "QOR://LOCALHOST/index.html", "get_mode", Refuse},
      {none, "qorx://localhost/index.html", "get_mode", Refuse},
      {none, "http://localhost/index.html", "get_mode", Refuse},
      {none, "about:blank", "get_mode", Refuse},
      {none, "", "get_mode", Refuse},
      {none, "not a url", "get_mode", Refuse},
      // Server pages with the product's rules.
      {none, "http://172.16.0.10/", "get_mode", Refuse},
      {none, "http://127.0.0.1:5230/", "check_update", Refuse},
      {none, "http://127.0.0.1:5230/", "event:subscribe", Refuse},
      // A granted origin: exactly that scheme, host and port.
      {granted, "http://127.0.0.1:5230/app?x#y", "panel_webview_open", Pass},
      {granted, "http://127.0.0.1:5230/", "event:subscribe", Pass},
      {granted, "http://127.0.0.1:5230/", "opener:open_url", Pass},
      {granted, "http://127.0.0.1:5230/", "updater:download_and_install", Refuse},
      {granted, "http://127.0.0.1:5231/", "get_mode", Refuse},
      {granted, "https://127.0.0.1:5230/", "get_mode", Refuse},
      {granted, "http://127.0.0.1.evil:5230/", "get_mode", Refuse},
      {granted, "http://user@127.0.0.1:5230/", "get_mode", Pass},  // same origin
      {granted, "http://0x7f.0.0.1:5230/", "get_mode", Pass},      // the parser's host
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate(c.rules, c.command, c.page), c.expected == Pass) << c.page << " " << c.command;
  }
}

TEST(Config, GrantsAreNormalisedOrRefused) {
  BuildSettings settings{"0.2.1", "http://10.0.0.1", "10.0.0.2", "key", ""};
  const auto plain = make_config(settings);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->access.granted_origins.empty());
  EXPECT_EQ(plain->updater.endpoints,
            std::vector<std::string>{"http://10.0.0.2/releases/latest.json"});
  EXPECT_EQ(plain->identity.version, "0.2.1");
  EXPECT_EQ(plain->asset("/index.html")->substr(0, 15), "<!doctype html>");
  EXPECT_FALSE(plain->asset("/index.htm"));
  EXPECT_FALSE(plain->asset("index.html"));

  settings.access_grants = "HTTP://127.0.0.1:80/;https://Example.com:443";
  const auto granted = make_config(settings);
  ASSERT_TRUE(granted.ok());
  EXPECT_EQ(granted->access.granted_origins,
            (std::vector<std::string>{"http://127.0.0.1", "https://example.com"}));

  settings.access_grants = "qor://localhost";
  EXPECT_FALSE(make_config(settings).ok());
  settings.access_grants = "";
  settings.default_server_url = "10.0.0.1";
  EXPECT_FALSE(make_config(settings).ok());
}

TEST(Config, ThisBuild) {
  const auto config = make_config(this_build());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->identity.product_name, "Tessaloom 小橼");
  EXPECT_EQ(config->identity.identifier, "cn.vemora.qor.desktop");
  EXPECT_EQ(config->identity.version, "0.2.1");
  EXPECT_EQ(config->identity.package_name, "qor-desktop");
  EXPECT_EQ(config->identity.description, "Tessaloom 小橼桌面端");
  EXPECT_TRUE(config->updater.allow_insecure_transport);
  EXPECT_FALSE(config->updater.accept_invalid_certificates);
  EXPECT_EQ(config->updater.public_key.size(), 152u);

  // The window icon: a PNG whose header says 32 x 32, 8 bits per sample, RGBA (colour type 6).
  const std::string_view icon = assets::window_icon_png();
  ASSERT_GT(icon.size(), 26u);
  EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(icon.substr(12, 14), std::string_view("IHDR\0\0\0\x20\0\0\0\x20\x08\x06", 14));
}

}  // namespace
}  // namespace qor::config
