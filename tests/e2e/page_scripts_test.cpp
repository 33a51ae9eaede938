// The main window's page scripts in the real web view: hidden scrollbars and the keyboard zoom,
// per origin and across reloads and restarts, and neither of them in frames.
#include <gtest/gtest.h>

#include "client.h"

namespace qor::test {
namespace {

const std::string kSettings = "qor://localhost/index.html";
const std::string kStyleText = "::-webkit-scrollbar{width:0 !important;height:0 !important}";

// Registered by the page's first script, so it runs after anything injected before the page's
// scripts and tells what they did to each key press.
const std::string kRecordKeys = R"(
  window.seen = [];
  addEventListener('keydown', (e) => seen.push({key: e.key, prevented: e.defaultPrevented,
      stored: localStorage.getItem('qor-desktop-zoom')}), true);
)";
const std::string kKeyRecorder = "<script>" + kRecordKeys + "</script>";

// Scrollbars as many web applications style them.
const std::string kOwnScrollbars =
    "<style>::-webkit-scrollbar{width:14px;height:14px;background:#c03}"
    "::-webkit-scrollbar-thumb{background:#333}</style>";

// Reports to its parent what the page scripts would have left on it.
const std::string kFramed = kOwnScrollbars + R"(<body style="margin:0">
<div style="height:3000px;background:#e0a030">framed</div><script>
  const e = new KeyboardEvent('keydown', {key: '=', ctrlKey: true, bubbles: true, cancelable: true});
  dispatchEvent(e);
  parent.postMessage({from: location.origin,
      styles: document.querySelectorAll('style[data-qor-desktop]').length,
      zoom: document.documentElement.style.zoom, prevented: e.defaultPrevented,
      stored: localStorage.getItem('qor-desktop-zoom'),
      scrollbar: innerWidth - document.documentElement.clientWidth}, '*');
</script>)";

// What the scripts left on the top document: its style elements and zoom, and the stored text.
const char* kLooks = R"JS(
  const styles = [...document.querySelectorAll('style[data-qor-desktop]')];
  return {styles: styles.map((s) => [s.getAttribute('data-qor-desktop'), s.textContent,
                                     s.parentNode === (document.head || document.documentElement)]),
          zoom: document.documentElement.style.zoom,
          stored: localStorage.getItem('qor-desktop-zoom')};
)JS";

json looks(const std::string& zoom, const std::string& stored) {
  return {{"styles", json::array({json::array({"1", kStyleText, true})})},
          {"zoom", zoom},
          {"stored", stored}};
}

class PageScripts : public testing::Test {
 protected:
  PageScripts()
      : pages_(html_pages(
            {{"/", "<!doctype html><html><head><title>page</title>" + kKeyRecorder +
                       "</head><body><p>server page</p></body></html>"},
             // No head or body in the source: the parser makes them.
             {"/bare", kKeyRecorder + "<p>bare page"},
             {"/long", "<!doctype html><title>long</title>" + kOwnScrollbars +
                           "<body style=\"margin:0\">"
                           "<div style=\"height:5000px;width:3000px;"
                           "background:linear-gradient(135deg,#2b5876,#4e4376 40%,#e0a030)\">"
                           "</div></body>"},
             {"/framed",
              "<!doctype html><title>framed</title><script>\n"
              "window.frames_seen = [];\n"
              "addEventListener('message', (e) => frames_seen.push(e.data));\n"
              "</script><body><iframe src=\"/inner\"></iframe></body>"},
             {"/inner", kFramed}})) {}

  void start(const std::string& page, std::map<std::string, std::string> env = {}) {
    write_file(home_of(root_.path()) / "desktop-mode.json", mode_record("server", page));
    client_ = std::make_unique<Client>(
        Client::Options{*desktop_, root_.path(), QOR_DESKTOP_BIN, std::move(env)});
    ASSERT_TRUE(client_->ready());
    ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == page; }, page));
    loaded();
  }
  void loaded() {
    ASSERT_TRUE(client_->wait_js("document.readyState === 'complete'", "a loaded page"));
  }
  // Goes to `address` (or reloads) and waits for the new document. The settings page is reached
  // as a person reaches it, with its key: a server page may not go there.
  void go(const std::string& address = "") {
    const auto before = client_->main_view().value("document", 0);
    if (address == kSettings) {
      client_->press({"ctrl+comma"});
    } else {
      client_->eval(address.empty() ? "setTimeout(() => location.reload()); return 0;"
                                    : "setTimeout(() => { location.href = " + json(address).dump() +
                                          "; }); return 0;");
    }
    ASSERT_TRUE(wait_until([&] { return client_->main_view().value("document", 0) > before; },
                           "a new document"));
    loaded();
  }
  // Presses `keys` on the focused window and waits for the page to see the key press.
  json press(const std::string& keys) {
    const int before = client_->eval("return seen.length;").get<int>();
    client_->press_focused({keys});
    EXPECT_TRUE(client_->wait_js("seen.length > " + std::to_string(before), "key " + keys));
    return client_->eval("return seen[seen.length - 1];");
  }

  TempDir root_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  HttpServer pages_;
  std::unique_ptr<Client> client_;
};

TEST_F(PageScripts, KeysChangeTheZoomFromTheStoredValue) {
  ASSERT_NO_FATAL_FAILURE(start(pages_.url("/")));
  EXPECT_EQ(client_->eval(kLooks), looks("1", "1"));

  struct Step {
    std::string seed;  // stored text put in before the key, if any
    std::string keys, key;
    bool prevented;
    std::string stored;  // also the zoom shown afterwards
  } steps[] = {
      {"", "ctrl+equal", "=", true, "1.1"},
      {"", "ctrl+plus", "+", true, "1.2"},
      {"", "ctrl+minus", "-", true, "1.1"},
      {"", "ctrl+underscore", "_", true, "1"},
      {"", "ctrl+alt+equal", "=", true, "1.1"},
      {"", "equal", "=", false, "1.1"},
      {"", "ctrl+a", "a", false, "1.1"},
      {"", "ctrl+0", "0", true, "1"},
      // Every change starts from the stored value, not from the zoom shown.
      {"1.95", "ctrl+equal", "=", true, "2"},
      {"", "ctrl+equal", "=", true, "2"},
      {"0.5", "ctrl+minus", "-", true, "0.5"},
      {"1.7", "ctrl+0", "0", true, "1"},
      {"abc", "ctrl+minus", "-", true, "0.9"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.keys + " after " + s.seed);
    if (!s.seed.empty()) {
      client_->eval("localStorage.setItem('qor-desktop-zoom', " + json(s.seed).dump() + ");");
    }
    // The page's own capture handler still gets the key, after the zoom has been applied.
    EXPECT_EQ(press(s.keys),
              json({{"key", s.key}, {"prevented", s.prevented}, {"stored", s.stored}}));
    EXPECT_EQ(client_->eval("return document.documentElement.style.zoom;"), s.stored);
  }
}

TEST_F(PageScripts, StoredTextsAreNormalisedOnEveryDocument) {
  ASSERT_NO_FATAL_FAILURE(start(pages_.url("/")));
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "1"},      {"0", "1"},       {"-1", "1"}, {"3", "2"},        {"0.3", "0.5"},
      {"1.234", "1.23"}, {"1.5px", "1.5"}, {"", "1"},   {"1.125", "1.13"}, {"Infinity", "2"},
  };
  for (const auto& [stored, factor] : cases) {
    SCOPED_TRACE("stored \"" + stored + "\"");
    client_->eval("localStorage.setItem('qor-desktop-zoom', " + json(stored).dump() + ");");
    ASSERT_NO_FATAL_FAILURE(go());
    EXPECT_EQ(client_->eval(kLooks), looks(factor, factor));
  }
  // A page whose source has no head gets its one style element too, and so does the settings page.
  for (const std::string& page : {pages_.url("/bare"), kSettings}) {
    SCOPED_TRACE(page);
    ASSERT_NO_FATAL_FAILURE(go(page));
    EXPECT_EQ(client_->eval(kLooks)["styles"], looks("1", "1")["styles"]);
  }
}

// Each origin keeps its own factor, in the web view's storage, which QOR_HOME does not move.
TEST_F(PageScripts, SettingsAndServerPagesKeepTheirFactorsAcrossARestart) {
  const std::string server = pages_.url("/");
  ASSERT_NO_FATAL_FAILURE(start(server));
  press("ctrl+equal");
  press("ctrl+equal");
  ASSERT_NO_FATAL_FAILURE(go(kSettings));
  EXPECT_EQ(client_->eval(kLooks)["stored"], "1");
  client_->eval(kRecordKeys + "return 0;");
  press("ctrl+minus");
  ASSERT_NO_FATAL_FAILURE(go(server));
  EXPECT_EQ(client_->eval(kLooks), looks("1.2", "1.2"));

  client_->press_focused({"ctrl+q"});
  ASSERT_EQ(client_->process().wait_exit(), 0);
  client_.reset();

  const fs::path other_home = root_.path() / "other-home";
  write_file(other_home / "desktop-mode.json", mode_record("server", server));
  ASSERT_NO_FATAL_FAILURE(start(server, {{"QOR_HOME", other_home.string()}}));
  EXPECT_EQ(client_->eval(kLooks), looks("1.2", "1.2"));
  ASSERT_NO_FATAL_FAILURE(go(kSettings));
  EXPECT_EQ(client_->eval(kLooks), looks("0.9", "0.9"));
}

// The pages style their own scrollbars, which the web view then always draws: the top page shows
// none and still scrolls by the wheel; a frame of the same or another origin keeps its scrollbars
// and gets no zoom keys.
TEST_F(PageScripts, NoScrollbarsOnTheTopPageAndNoScriptsInFrames) {
  ASSERT_NO_FATAL_FAILURE(start(pages_.url("/long")));
  client_->eval(
      "window.got = null; addEventListener('message', (e) => { got = e.data; });"
      "const f = document.createElement('iframe');"
      "f.src = " +
      json(pages_.other_origin_url("/inner")).dump() +
      ";"
      "f.style = 'position:fixed;right:40px;top:40px;width:300px;height:400px;border:0';"
      "document.body.append(f); return 0;");
  EXPECT_EQ(client_->eval("return innerWidth - document.documentElement.clientWidth;"), 0);
  const std::string window = client_->window_id();
  // On a loaded machine the web view may take the first wheel turns before it can scroll (they are
  // lost, not queued), so the wheel turns until the page has moved.
  EXPECT_TRUE(wait_until(
      [&] {
        client_->click_at(200, 200, 5);
        return client_->eval("return scrollY > 0;") == true;
      },
      "the page scrolled by the wheel"));

  ASSERT_TRUE(client_->wait_js("got !== null", "the other origin's frame"));
  const json other = client_->eval("return got;");
  EXPECT_EQ(other["styles"], 0);
  EXPECT_EQ(other["zoom"], "");
  EXPECT_EQ(other["prevented"], false);
  EXPECT_EQ(other["stored"], nullptr);
  EXPECT_GT(other["scrollbar"].get<int>(), 0) << "a frame keeps its scrollbars";

  client_->painted_screenshot(screenshot_path(root_.path(), "no-scrollbars.png"),
                              "a painted long page");

  ASSERT_NO_FATAL_FAILURE(go(pages_.url("/framed")));
  ASSERT_TRUE(client_->wait_js("frames_seen.length === 1", "the same origin's frame"));
  const json same = client_->eval("return frames_seen[0];");
  EXPECT_EQ(same["styles"], 0);
  EXPECT_EQ(same["zoom"], "");
  EXPECT_EQ(same["prevented"], false);
  EXPECT_EQ(client_->eval(kLooks)["styles"].size(), 1u);
}

}  // namespace
}  // namespace qor::test
