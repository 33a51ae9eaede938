// The panel web view driven from a page of a granted origin: where it lies on screen, replacing,
// moving, closing, refused addresses and bad arguments. (That a server page of the default build
// is refused every panel command is in bridge_test.cpp.)
#include <gtest/gtest.h>

#include <sstream>

#include "client.h"

namespace qor::test {
namespace {

// Records the page's bridge calls as the page API sends them.
const std::string kRecordCalls = R"(<script>
  window.calls = [];
  document.addEventListener('qor-desktop-invoke', (e) => {
    const m = JSON.parse(e.detail);
    calls.push({name: m.name, args: m.args});
  });
</script>)";

std::string full_page(const std::string& title, const std::string& colour) {
  return "<!doctype html><title>" + title + "</title>" + kRecordCalls +
         "<body style=\"margin:0;background:" + colour +
         "\"><a id=\"out\" target=\"_blank\" href=\"https://example.com/p\">out</a></body>";
}

std::string call(const std::string& name, const std::string& args_js) {
  return "try { return {ok: await window.__QOR__.invoke(" + json(name).dump() + ", " + args_js +
         ")}; } catch (e) { return {error: e}; }";
}

const json kOk = {{"ok", nullptr}};

class Panel : public testing::Test {
 protected:
  Panel()
      : pages_(html_pages({{"/", full_page("main", "#203040")},
                           {"/a", full_page("a", "#cc0033")},
                           {"/b", full_page("b", "#22aa22")}})) {}

  void start() {
    write_file(mode_file(), mode_record("server", pages_.url("/")));
    client_ = std::make_unique<Client>(Client::Options{
        *desktop_, root_.path(), QOR_DESKTOP_BIN, {{"QOR_TEST_ACCESS_GRANTS", pages_.url("")}}});
    ASSERT_TRUE(client_->ready());
    ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == pages_.url("/"); },
                                  "the server page"));
  }
  fs::path mode_file() const { return home_of(root_.path()) / "desktop-mode.json"; }
  json panel() {
    const json views = client_->state().value("webviews", json::object());
    return views.contains("qor-panel") ? views["qor-panel"] : json();
  }
  bool panel_shows(const std::string& url) {
    return wait_until(
        [&] {
          const json p = panel();
          return p.is_object() && p.value("url", "") == url &&
                 client_->request({{"op", "eval"},
                                   {"webview", "qor-panel"},
                                   {"js", "return document.readyState;"}})
                         .value("value", "") == "complete";
        },
        "the panel on " + url);
  }
  // The colours of the screen pixels at the points (of the main window's content area), as
  // RRGGBB, read in one go; "" for each when the picture cannot be read.
  std::vector<std::string> pixels(const std::string& shot,
                                  const std::vector<std::pair<int, int>>& points) {
    std::vector<std::string> args{QOR_PICTURE_TOOL, "pixel", shot};
    for (const auto& [x, y] : points) {
      args.push_back(std::to_string(origin_.first + x));
      args.push_back(std::to_string(origin_.second + y));
    }
    std::string out;
    std::vector<std::string> colours(points.size());
    if (run_command(args, {}, &out) != 0) return colours;
    std::istringstream words(out);
    for (auto& colour : colours) words >> colour;
    return colours;
  }
  void find_origin() {
    const auto [x, y] = desktop_->origin(*client_, "qor-panel");
    origin_ = {x, y};
  }

  TempDir root_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
  HttpServer pages_;
  std::unique_ptr<Client> client_;
  std::pair<int, int> origin_;
};

TEST_F(Panel, OpensOverItsRectangleReplacesMovesAndCloses) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The panel's pages come from another origin, which is granted nothing.
  const std::string a = pages_.other_origin_url("/a"), b = pages_.other_origin_url("/b");

  EXPECT_EQ(client_->eval(call("panel_webview_open", "{url: " + json(a).dump() +
                                                         ", x: 100.5, y: 50.25, w: 400, h: 300}")),
            kOk);
  ASSERT_TRUE(panel_shows(a));
  EXPECT_EQ(panel()["window"], "main");
  EXPECT_EQ(panel()["bounds"], json({100.5, 50.25, 400, 300}));

  // Over the right rectangle: 100.5 lands on pixel 101, 50.25 on 50.
  find_origin();
  const std::string shot = screenshot_path(root_.path(), "panel.png");
  const std::string red = "CC0033", blue = "203040";
  // Corners inside the panel, and just outside each edge.
  const std::vector<std::pair<int, int>> spots = {{101, 50},  {500, 50},  {101, 349}, {500, 349},
                                                  {100, 200}, {501, 200}, {300, 49},  {300, 350}};
  const std::vector<std::string> expected = {red, red, red, red, blue, blue, blue, blue};
  // On a busy machine the panel and the page under it paint in pieces and at their own pace, and
  // a picture taken meanwhile shows a part of them: wait until one picture shows all of it.
  std::vector<std::string> seen;
  const bool whole = wait_until(
      [&] {
        if (!client_->screenshot(shot, "qor-panel")) return false;
        seen = pixels(shot, spots);
        return seen == expected;
      },
      "the panel on screen over the painted page");
  for (std::size_t i = 0; !whole && i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], expected[i]) << "at " << spots[i].first << "," << spots[i].second;
  }

  // No page scripts of the main window in the panel; the page's own click on its link calls
  // nothing.
  EXPECT_EQ(client_->eval("document.getElementById('out').click();"
                          "return [document.querySelectorAll('style[data-qor-desktop]').length,"
                          "        document.documentElement.style.zoom,"
                          "        localStorage.getItem('qor-desktop-zoom'), calls];",
                          "qor-panel"),
            json::parse(R"([0, "", null, []])"));
  // A page in the panel is a server page.
  EXPECT_EQ(client_->eval(call("panel_webview_close", "{}"), "qor-panel"),
            json({{"error", "Command panel_webview_close not allowed by ACL"}}));

  EXPECT_EQ(client_->eval(call("panel_webview_open", "{url: " + json(b).dump() +
                                                         ", x: 10.5, y: 20.25, w: 300.75, "
                                                         "h: 200.5}")),
            kOk);
  ASSERT_TRUE(panel_shows(b));
  EXPECT_EQ(client_->state()["webviews"].size(), 2u);
  EXPECT_EQ(panel()["bounds"], json({10.5, 20.25, 300.75, 200.5}));

  // Refused addresses leave the panel as it is.
  const std::pair<std::string, std::string> refused[] = {
      {"HTTPS://example.com/", "仅支持 http(s) 链接"},
      {" http://example.com/", "仅支持 http(s) 链接"},
      {"ftp://example.com/", "仅支持 http(s) 链接"},
      {"file:///etc/passwd", "仅支持 http(s) 链接"},
      {"mailto:a@example.com", "仅支持 http(s) 链接"},
      {"javascript:alert(1)", "仅支持 http(s) 链接"},
      {"http://", "empty host"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
  };
  for (const auto& [url, error] : refused) {
    EXPECT_EQ(client_->eval(call("panel_webview_open",
                                 "{url: " + json(url).dump() + ", x: 0, y: 0, w: 50, h: 50}")),
              json({{"error", error}}))
        << url;
  }
  EXPECT_EQ(panel()["url"], b);
  EXPECT_EQ(panel()["bounds"], json({10.5, 20.25, 300.75, 200.5}));

  EXPECT_EQ(client_->eval(call("panel_webview_bounds", "{x: 0.5, y: 0.25, w: 640.125, h: 480.75}")),
            kOk);
  EXPECT_EQ(panel()["bounds"], json({0.5, 0.25, 640.125, 480.75}));

  // While the panel shares the window, a mode switch is stored but the page stays.
  const auto document = client_->main_view()["document"];
  EXPECT_EQ(client_->eval(call("set_mode", "{mode: 'local'}"))["ok"]["mode"], "local");
  EXPECT_EQ(read_file(mode_file()), mode_record("local", pages_.url("/")));
  EXPECT_EQ(client_->eval("return location.href;"), pages_.url("/"));
  EXPECT_EQ(client_->main_view()["document"], document);

  EXPECT_EQ(client_->eval(call("panel_webview_close", "{}")), kOk);
  EXPECT_EQ(client_->eval(call("panel_webview_close", "{}")), kOk);
  EXPECT_EQ(panel(), json());
  EXPECT_EQ(client_->eval(call("panel_webview_bounds", "{x: 1, y: 1, w: 1, h: 1}")), kOk);
  EXPECT_EQ(panel(), json());
}

TEST_F(Panel, BadArgumentsGetAClearErrorAndNeverACrash) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string a = pages_.other_origin_url("/a");
  struct Case {
    std::string name, args, error_start;
  } cases[] = {
      {"panel_webview_bounds", "{x: '10', y: 0, w: 1, h: 1}",
       "invalid args `x` for command `panel_webview_bounds`: "},
      // Not numbers in JSON: they arrive as null.
      {"panel_webview_bounds", "{x: 0, y: NaN, w: 1, h: 1}",
       "invalid args `y` for command `panel_webview_bounds`: "},
      {"panel_webview_bounds", "{x: 0, y: 0, w: Infinity, h: 1}",
       "invalid args `w` for command `panel_webview_bounds`: "},
      {"panel_webview_bounds", "{x: 0, y: 0, w: 1}",
       "invalid args `h` for command `panel_webview_bounds`: "},
      {"panel_webview_bounds", "[1, 2, 3, 4]", "invalid args "},
      {"panel_webview_open", "{x: 'a', y: 0, w: 1, h: 1}",
       "invalid args `url` for command `panel_webview_open`: "},
      {"panel_webview_open", "{url: 5, x: 0, y: 0, w: 1, h: 1}",
       "invalid args `url` for command `panel_webview_open`: "},
      {"panel_webview_open", "{url: " + json(a).dump() + ", x: 0, y: 0, w: {}, h: 1}",
       "invalid args `w` for command `panel_webview_open`: "},
  };
  for (const auto& c : cases) {
    const json answer = client_->eval(call(c.name, c.args));
    ASSERT_TRUE(answer.contains("error")) << c.args << ": " << answer;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error_start))
        << c.args << ": " << answer;
  }
  EXPECT_EQ(panel(), json());

  // Rectangles far outside the window or of negative size are the shell's to handle.
  EXPECT_EQ(client_->eval(call("panel_webview_open", "{url: " + json(a).dump() +
                                                         ", x: -500, y: -1e9, w: 1e308, h: -20}")),
            kOk);
  EXPECT_EQ(panel()["bounds"], json({-500, -1e9, 1e308, -20}));
  for (const char* rect : {"{x: 1e308, y: 1e308, w: 0, h: 0}", "{x: -1, y: -1, w: -1e308, h: 1}",
                           "{x: 5e-324, y: -0, w: 2147483648, h: 2147483649}"}) {
    EXPECT_EQ(client_->eval(call("panel_webview_bounds", rect)), kOk) << rect;
  }

  // Very long addresses: the panel opens, or the page hears why not.
  const char* longs[] = {"'http://example.com/' + 'x'.repeat(3 * 1024 * 1024)",
                         "'http://' + 'a'.repeat(100000) + '.example/'",
                         "'http://' + 'a.'.repeat(5000) + 'example/'"};
  for (const char* address : longs) {
    const json answer = client_->eval(
        call("panel_webview_open", std::string("{url: ") + address + ", x: 0, y: 0, w: 9, h: 9}"));
    EXPECT_TRUE(answer == kOk || (answer.contains("error") && answer["error"].is_string() &&
                                  !answer["error"].get<std::string>().empty()))
        << address << ": " << answer.dump().substr(0, 200);
  }

  // The client is still well.
  EXPECT_EQ(client_->eval(call("panel_webview_open",
                               "{url: " + json(a).dump() + ", x: 1, y: 2, w: 3, h: 4}")),
            kOk);
  ASSERT_TRUE(panel_shows(a));
  EXPECT_TRUE(client_->process().running());
}

}  // namespace
}  // namespace qor::test
