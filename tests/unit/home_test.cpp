#include "mode/home.h"

#include <gtest/gtest.h>

#include "process.h"

namespace qor::mode {
namespace {

TEST(Home, ResolvesFromEnvironmentThenUserDatabase) {
  using O = std::optional<std::string>;
  struct Case {
    O qor_home, home, user_db;
    std::string expected;
  } cases[] = {
      {{}, "/home/ann", "/home/db", "/home/ann/.qor"},
      {{}, "/home/ann/", {}, "/home/ann/.qor"},
      {"/data/qor", "/home/ann", {}, "/data/qor"},
      {"/data/qor/", {}, {}, "/data/qor/"},            // verbatim, trailing separator kept
      {" ~/x ", {}, {}, " ~/x "},                      // no trimming, no tilde expansion
      {"", "/home/ann", {}, ""},                       // empty: the working directory
      {"bad\xFF", "/home/ann", {}, "/home/ann/.qor"},  // not UTF-8: as if unset
      {{}, "", "/home/db", "/home/db/.qor"},           // empty HOME: the user database
      {{}, {}, "/home/db", "/home/db/.qor"},
      {{}, {}, "", "./.qor"},
      {{}, {}, {}, "./.qor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_home(c.qor_home, c.home, c.user_db), c.expected)
        << testing::PrintToString(c.qor_home) << " " << testing::PrintToString(c.home);
  }
}

TEST(Home, ConfigPathHasOneSeparator) {
  EXPECT_EQ(config_path("/data/qor/"), "/data/qor/desktop-mode.json");
  EXPECT_EQ(config_path("/data/qor"), "/data/qor/desktop-mode.json");
  EXPECT_EQ(config_path(""), "desktop-mode.json");
}

TEST(Home, ReadsTheProcessEnvironment) {
  {
    test::ScopedEnv qor("QOR_HOME", "/somewhere/else");
    EXPECT_EQ(qor_home(), "/somewhere/else");
  }
  {
    test::ScopedEnv qor("QOR_HOME", "\xC3");
    test::ScopedEnv home("HOME", "/home/zed");
    EXPECT_EQ(qor_home(), "/home/zed/.qor");
  }
  {
    // Without HOME the user database answers; root and CI users all have an entry.
    test::ScopedEnv qor("QOR_HOME", std::nullopt);
    test::ScopedEnv home("HOME", std::nullopt);
    const std::string home_dir = qor_home();
    EXPECT_TRUE(home_dir.ends_with("/.qor")) << home_dir;
    EXPECT_NE(home_dir, "./.qor");
  }
}

}  // namespace
}  // namespace qor::mode
