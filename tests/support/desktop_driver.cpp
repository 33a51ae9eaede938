// The desktop on the Mac: the window server shows the client, and the client's own test driver
// posts the keys and clicks to its windows, takes the pictures of a web view and places the
// windows. The screen's size is the runner's; a test that needs another size says so.
#include <gtest/gtest.h>

#include "client.h"
#include "desktop.h"

namespace qor::test {

namespace {

class DriverDesktop : public Desktop {
 public:
  std::map<std::string, std::string> env() const override { return {}; }

  std::string main_window(Client& client) override {
    std::string id;
    wait_until(
        [&] {
          id = client.request({{"op", "main-window"}}).value("value", "");
          return !id.empty();
        },
        "the main window");
    return id;
  }

  // Each client is its own application: its main window is the one it shows.
  std::string window_of(Client& client) override { return main_window(client); }

  std::vector<std::string> windows(Client& client) override {
    std::vector<std::string> out;
    for (const json& w : client.state().value("windows", json::array())) {
      out.push_back(w.value("id", ""));
    }
    return out;
  }

  std::string focused(Client& client) override {
    for (const json& w : client.state().value("windows", json::array())) {
      if (w.value("key", false)) return w.value("id", "");
    }
    return "";
  }

  std::vector<std::string> dialogs(Client& client) override {
    std::vector<std::string> out;
    for (const json& w : client.state().value("windows", json::array())) {
      if (w.value("label", "").empty()) out.push_back(w.value("id", ""));
    }
    return out;
  }

  void press(Client& client, const std::string& window,
             const std::vector<std::string>& keys) override {
    ok(client, {{"op", "press"}, {"window", window}, {"keys", keys}});
  }

  void press_closing(Client& client, const std::string& window, const std::string& keys) override {
    client.request({{"op", "press"}, {"window", window}, {"keys", {keys}}});
  }

  void type(Client& client, const std::string& window, const std::string& text) override {
    ok(client, {{"op", "type"}, {"window", window}, {"text", text}});
  }

  void answer(Client& client, const std::string& window, const std::string& key) override {
    press(client, window, {key});
  }

  void click(Client& client, const std::string& window, int x, int y, int button,
             const std::string& held) override {
    ok(client, {{"op", "click"},
                {"window", window},
                {"x", x},
                {"y", y},
                {"button", button},
                {"held", held}});
  }

  void close_button(Client& client, const std::string& window) override {
    ok(client, {{"op", "close"}, {"window", window}});
  }

  Geometry geometry(Client& client, const std::string& window) override {
    return place(client, {{"op", "geometry"}, {"window", window}});
  }

  void move(Client& client, const std::string& window, int x, int y) override {
    place(client, {{"op", "move"}, {"window", window}, {"x", x}, {"y", y}});
  }

  void resize(Client& client, const std::string& window, int width, int height) override {
    place(client, {{"op", "resize"}, {"window", window}, {"width", width}, {"height", height}});
  }

  bool picture(Client& client, const std::string& path, const std::string& webview) override {
    // Written beside and renamed, as on every system: never half a picture at `path`.
    const std::string partial = path + ".partial.png";
    const json answer =
        client.request({{"op", "snapshot"}, {"webview", webview}, {"path", partial}});
    if (!answer.value("ok", false)) {
      fs::remove(partial);
      return false;
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
    return !ec;
  }

  // The picture is of `webview` alone: the main window's content lies up and left of it by the
  // web view's place in the window.
  std::array<int, 2> origin(Client& client, const std::string& webview) override {
    const json views = client.state().value("webviews", json::object());
    const json bounds =
        views.contains(webview) ? views[webview].value("bounds", json::array()) : json::array();
    if (bounds.size() < 2) return {0, 0};
    return {-static_cast<int>(bounds[0].get<double>()), -static_cast<int>(bounds[1].get<double>())};
  }

 private:
  static void ok(Client& client, const json& request) {
    const json answer = client.request(request);
    EXPECT_TRUE(answer.value("ok", false)) << request.dump() << ": " << answer.dump();
  }
  static Geometry place(Client& client, const json& request) {
    const json answer = client.request(request);
    EXPECT_TRUE(answer.value("ok", false)) << request.dump() << ": " << answer.dump();
    const json g = answer.value("value", json::object());
    return {g.value("x", 0), g.value("y", 0), g.value("width", 0), g.value("height", 0)};
  }
};

}  // namespace

std::unique_ptr<Desktop> start_desktop(int, int) {
  return std::make_unique<DriverDesktop>();
}

std::unique_ptr<Desktop> no_display() {
  return nullptr;
}

}  // namespace qor::test
