// Find in page: Ctrl+F opens a field over the page, unless the page takes the key for a search of
// its own. The field says which match is chosen of how many, steps through them with Enter and
// Shift+Enter, wrapping round, and the page shows the chosen one in a strong colour; Esc closes it.
#include <gtest/gtest.h>

#include "client.h"

namespace qor::test {
namespace {

class FindInPage : public testing::Test {
 protected:
  void start(const std::string& page) {
    pages_ = std::make_unique<HttpServer>(html_pages({{"/", page}}));
    write_file(home_of(root_.path()) / "desktop-mode.json", mode_record("server", pages_->url()));
    client_ = std::make_unique<Client>(Client::Options{*desktop_, root_.path()});
    ASSERT_TRUE(client_->ready());
    ASSERT_TRUE(
        client_->wait_url([&](const std::string& u) { return u == pages_->url(); }, "the page"));
    ASSERT_TRUE(client_->wait_js("document.readyState === 'complete'", "a loaded page"));
  }
  json find() { return client_->state().value("find", json::object()); }
  bool shows(const json& want) {
    json last;
    const bool ok = wait_until(
        [&] {
          last = find();
          return last == want;
        },
        "the find field showing " + want.dump());
    EXPECT_TRUE(ok) << last;
    return ok;
  }
  // Waits until the chosen match, the page's selection, is painted in the find's orange, or in
  // anything else when `orange` is false.
  bool chosen_shown(bool orange) {
    return wait_until(
        [&] {
          const json at = client_->eval(
              "if (!getSelection().rangeCount) return null;"
              "const r = getSelection().getRangeAt(0).getBoundingClientRect();"
              "return [Math.round(r.left + 2), Math.round(r.top + 2)];");
          const std::string shot = (root_.path() / "find.png").string();
          if (!at.is_array() || !client_->screenshot(shot)) return false;
          const auto [red, green, blue] = client_->pixel(shot, at[0].get<int>(), at[1].get<int>());
          return (red > 220 && green > 110 && green < 190 && blue < 90) == orange;
        },
        orange ? "the chosen match in orange" : "the chosen match in the page's colours");
  }

  TempDir root_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  std::unique_ptr<HttpServer> pages_;
  std::unique_ptr<Client> client_;
};

TEST_F(FindInPage, SaysWhichMatchOfHowManyAndStepsThroughThem) {
  // Three matches, whatever their case; the one in the middle of a word counts too. An accent
  // makes no other word of it, as the engine finds it.
  ASSERT_NO_FATAL_FAILURE(
      start("<title>find</title><p id=a>apple</p><p>banana</p><p id=b>crab APPLE</p><p>pear</p>"
            "<p id=c>pineÁpples</p>"));
  // Which paragraph holds the match the find has chosen.
  const auto at = [&](const std::string& id) {
    return client_->wait_js(
        "getSelection().anchorNode && getSelection().anchorNode.parentElement.id === '" + id + "'",
        "the match in #" + id);
  };

  client_->press({"ctrl+f"});
  ASSERT_TRUE(shows({{"main", {{"text", ""}, {"count", ""}}}}));
  client_->type("apple", true);
  ASSERT_TRUE(shows({{"main", {{"text", "apple"}, {"count", "1 / 3"}}}}));
  EXPECT_TRUE(at("a"));
  EXPECT_TRUE(chosen_shown(true));

  struct Step {
    const char* key;
    const char* lands;
    const char* count;
  } steps[] = {{"Return", "b", "2 / 3"},
               {"Return", "c", "3 / 3"},
               {"Return", "a", "1 / 3"},
               {"shift+Return", "c", "3 / 3"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    client_->press({step.key});
    EXPECT_TRUE(at(step.lands));
    EXPECT_TRUE(shows({{"main", {{"text", "apple"}, {"count", step.count}}}}));
  }
  EXPECT_TRUE(chosen_shown(true));
  // Stepping put the page's selection and scroll position back where the engine left them.
  EXPECT_EQ(client_->eval("return getSelection().toString();"), "Ápple");

  client_->press({"Escape"});
  ASSERT_TRUE(shows(json::object()));
  // The page's own colours again.
  EXPECT_TRUE(chosen_shown(false));

  // Opened again, it searches anew; what is typed replaces the text.
  client_->press({"ctrl+f"});
  ASSERT_TRUE(shows({{"main", {{"text", "apple"}, {"count", "1 / 3"}}}}));
  client_->type("zzz", true);
  ASSERT_TRUE(shows({{"main", {{"text", "zzz"}, {"count", "无匹配"}}}}));
  client_->press({"Escape"});
  ASSERT_TRUE(shows(json::object()));
}

TEST_F(FindInPage, APageThatTakesCtrlFKeepsIt) {
  // The page answers Ctrl+F (Cmd+F) with a search of its own while `own` is set, and notes every
  // key that types something.
  ASSERT_NO_FATAL_FAILURE(
      start("<title>own find</title><p>text</p><script>window.own = true; window.keys = [];"
            "addEventListener('keydown', (e) => {"
            "  if (e.key.length !== 1) return;"
            "  const command = e.ctrlKey || e.metaKey;"
            "  keys.push((command ? 'command+' : '') + e.key);"
            "  if (own && command && e.key === 'f') e.preventDefault();"
            "});</script>"));
  // The client hears a key back only after the page has had it, one key at a time: once the page
  // has the x, the Ctrl+F before it has been dealt with.
  client_->press({"ctrl+f", "x"});
  ASSERT_TRUE(client_->wait_js("keys.includes('x')", "the page's keys"));
  EXPECT_EQ(client_->eval("return keys;"), json({"command+f", "x"}));
  EXPECT_EQ(find(), json::object());

  client_->eval("own = false; return 0;");
  client_->press({"ctrl+f"});
  ASSERT_TRUE(shows({{"main", {{"text", ""}, {"count", ""}}}}));
  EXPECT_EQ(client_->eval("return keys.slice(2);"), json({"command+f"}));
  // In the field, the key opens nothing more and reaches no page.
  client_->press({"ctrl+f"});
  client_->type("text", true);
  ASSERT_TRUE(shows({{"main", {{"text", "text"}, {"count", "1 / 1"}}}}));
  EXPECT_EQ(client_->eval("return keys.length;"), 3);
}

}  // namespace
}  // namespace qor::test
