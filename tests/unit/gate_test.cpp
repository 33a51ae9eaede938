#include "config/gate.h"

#include <gtest/gtest.h>

#include "common/assets.h"

namespace qor::config {
namespace {

TEST(Gate, OutcomesByPageAndCommand) {
  const AccessRules none;
  const AccessRules granted{{"http://127.0.0.1:5230", "https://work.example"}};
  enum Outcome { Pass, Refuse };
  const std::string local(kLocalOrigin);
  struct Case {
    const AccessRules& rules;
    std::string origin;
    std::string command;
    Outcome expected;
    std::string webview = "main";  // the web view the call comes from, in the window `main`
  } cases[] = {
      // The client's own page: own and unknown names pass; service commands never.
      {none, local, "get_mode", Pass},
      {none, local, "panel_webview_open", Pass},
      {none, local, "no_such_command", Pass},
      {none, local, "nobody:registered", Pass},  // answered "not found" by the bridge
      {none, local, ":", Pass},
      {none, local, "open_log_folder", Pass},
      {none, local, "event:subscribe", Refuse},
      {none, local, "opener:open_url", Refuse},
      {none, "http://172.16.0.10", "opener:open_url", Refuse},
      {none, local, "updater:check", Refuse},
      {none, local, "window:close", Refuse},
      // Origins that only look like the local one, and opaque ones.
      {none, "qor://localhost:8080", "get_mode", Refuse},
      {none, "qor://localhost.evil", "get_mode", Refuse},
      {none, "QOR://LOCALHOST", "get_mode", Refuse},
      {none, "http://localhost", "get_mode", Refuse},
      {none, "null", "get_mode", Refuse},
      {none, "", "get_mode", Refuse},
      // Server pages with the product's rules.
      {none, "http://172.16.0.10", "get_mode", Refuse},
      {none, "http://127.0.0.1:5230", "check_update", Refuse},
      {none, "http://127.0.0.1:5230", "event:subscribe", Refuse},
      // A granted origin: exactly that scheme, host and port.
      {granted, "http://127.0.0.1:5230", "panel_webview_open", Pass},
      {granted, "https://work.example", "get_mode", Pass},
      {granted, "http://127.0.0.1:5230", "event:subscribe", Pass},
      // ... but never what shows the person the client's own things.
      {granted, "http://127.0.0.1:5230", "open_log_folder", Refuse},
      {none, "http://172.16.0.10", "open_log_folder", Refuse},
      {granted, "http://127.0.0.1:5230", "opener:open_url", Refuse},
      {granted, "http://127.0.0.1:5230", "nobody:registered", Pass},  // then "not found"
      {granted, "http://127.0.0.1:5230", "updater:download_and_install", Refuse},
      // The pages' notifications are the shell's to answer; none reaches a handler.
      {granted, "http://127.0.0.1:5230", "notification:show", Refuse},
      {none, local, "notification:permission", Refuse},
      {granted, "http://127.0.0.1:5231", "get_mode", Refuse},
      {granted, "https://127.0.0.1:5230", "get_mode", Refuse},
      {granted, "http://work.example", "get_mode", Refuse},
      {granted, "null", "get_mode", Refuse},  // a sandboxed document of a granted server
      // The panel: refused whatever it shows, the opener and the client's own page included.
      {granted, "http://127.0.0.1:5230", "set_mode", Refuse, "qor-panel"},
      {granted, "http://127.0.0.1:5230", "event:subscribe", Refuse, "qor-panel"},
      {granted, "http://127.0.0.1:5230", "opener:open_url", Refuse, "qor-panel"},
      {none, local, "get_mode", Refuse, "qor-panel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate(c.rules, c.command, {"main", c.webview, c.origin}), c.expected == Pass)
        << c.origin << " " << c.command << " in " << c.webview;
  }
}

TEST(Gate, GrantsAreHttpsOrLoopback) {
  const struct {
    std::string grant;
    std::string origin;  // empty: refused
  } cases[] = {
      {"https://work.example", "https://work.example"},
      {"HTTPS://Work.Example:443/", "https://work.example"},
      {"https://work.example:8443", "https://work.example:8443"},
      {"http://127.0.0.1:5230", "http://127.0.0.1:5230"},
      {"http://127.1.2.3", "http://127.1.2.3"},
      {"http://0x7f.0.0.1:80", "http://127.0.0.1"},  // the parser's host
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://172.16.0.10", ""},
      {"http://work.example", ""},
      {"http://127.0.0.1.work.example", ""},
      {"http://127.example", ""},
      {"http://localhost.work.example", ""},
      {"http://[::2]", ""},
      {"qor://localhost", ""},
      {"file:///etc", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    const auto got = grantable_origin(c.grant);
    EXPECT_EQ(got.ok() ? *got : "", c.origin) << c.grant;
  }
  EXPECT_NE(grantable_origin("http://work.example").error().find("plain http"), std::string::npos);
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

  for (const char* refused : {"qor://localhost", "https://example.com;http://example.com"}) {
    settings.access_grants = refused;
    EXPECT_FALSE(make_config(settings).ok()) << refused;
  }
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
