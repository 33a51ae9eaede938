// Find in page: Ctrl+F opens a field over the page that counts the matches and steps through
// them with Enter and Shift+Enter, wrapping round; Esc closes it.
#include <gtest/gtest.h>

#include "client.h"

namespace qor::test {
namespace {

TEST(FindInPage, CountsAndStepsThroughTheMatches) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  // Three matches, whatever their case; the one in the middle of a word counts too.
  HttpServer pages(html_pages({{"/",
                                "<title>find</title><p id=a>apple</p><p>banana</p>"
                                "<p id=b>crab APPLE</p><p>pear</p><p id=c>pineApples</p>"}}));
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("server", pages.url()));
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "the page"));
  const std::string window = client.window_id();
  const auto find = [&] { return client.state().value("find", json::object()); };
  const auto shows = [&](const json& want) {
    json last;
    const bool ok = wait_until(
        [&] {
          last = find();
          return last == want;
        },
        "the find field showing " + want.dump());
    EXPECT_TRUE(ok) << last;
    return ok;
  };
  // Which paragraph holds the match the find has chosen.
  const auto at = [&](const std::string& id) {
    return client.wait_js(
        "getSelection().anchorNode && getSelection().anchorNode.parentElement.id "
        "=== '" +
            id + "'",
        "the match in #" + id);
  };

  client.press({"ctrl+f"});
  ASSERT_TRUE(shows({{"main", {{"text", ""}, {"count", ""}}}}));
  client.type("apple", true);
  ASSERT_TRUE(shows({{"main", {{"text", "apple"}, {"count", "3 处匹配"}}}}));
  EXPECT_TRUE(at("a"));

  struct Step {
    const char* key;
    const char* lands;
  } steps[] = {{"Return", "b"}, {"Return", "c"}, {"Return", "a"}, {"shift+Return", "c"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    client.press({step.key});
    EXPECT_TRUE(at(step.lands));
  }

  client.type("zzz", true);
  ASSERT_TRUE(shows({{"main", {{"text", "applezzz"}, {"count", "无匹配"}}}}));
  client.press({"Escape"});
  ASSERT_TRUE(shows(json::object()));
}

}  // namespace
}  // namespace qor::test
