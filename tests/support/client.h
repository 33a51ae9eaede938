// Runs the real client as a person would: on a desktop of its own, with its own home and XDG
// directories, driven and observed through the test-only page driver and its log.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop.h"
#include "files.h"
#include "http_server.h"
#include "process.h"

namespace qor::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The client with a fresh home (QOR_HOME) and XDG directories under `root`. Its built-in default
// server and update host are a closed loopback port unless `env` names others.
class Client {
 public:
  struct Options {
    Desktop& desktop;
    fs::path root;
    fs::path binary = QOR_DESKTOP_BIN;
    // Added to (or replacing) the client's environment, e.g. the QOR_TEST_* build settings.
    std::map<std::string, std::string> env = {};
  };
  explicit Client(const Options& options);

  // Waits until the driver answers; false (with a test failure) if the client ended first.
  bool ready();
  // One driver request; fails the test and returns null when the driver does not answer.
  json request(const json& req);
  // Runs `body` as an async function in the page's own world of `webview`; its result.
  json eval(const std::string& body, const std::string& webview = "main");
  json state();
  // The main web view's entry of the state: an empty object until the window exists.
  json main_view();
  // The committed URL of the main web view, once it satisfies `good`.
  bool wait_url(const std::function<bool(const std::string&)>& good, const std::string& what);
  bool wait_js(const std::string& condition, const std::string& what);
  // The main window, as the desktop names it.
  std::string window_id();
  // Presses each key combination of `keys` in turn on the main window.
  void press(const std::vector<std::string>& keys);
  // Presses them on whatever window has the keyboard focus.
  void press_focused(const std::vector<std::string>& keys);
  // Presses `keys` on the main window when they close it: the window may be gone before they are
  // let go.
  void press_closing(const std::string& keys);
  // Types `text` where the focus is, or into the main window when `into_window`.
  void type(const std::string& text, bool into_window = false);
  // Brings `dialog` forward and presses `key` there.
  void answer(const std::string& dialog, const std::string& key);
  // Answers the leave question `dialog` with 离开, which is not its default, from the keyboard:
  // the desktop's way to the other button, the key of "Don't Save" on macOS.
  void leave(const std::string& dialog);
  // Clicks the centre of the element that `selector` finds, with the pointer.
  void click(const std::string& selector);
  // Clicks `button` at (x, y) of the main window's content, holding `held` meanwhile.
  void click_at(int x, int y, int button = 1, const std::string& held = "");
  // The visible windows titled with the product's name other than the main window: its dialogs.
  std::vector<std::string> dialogs();
  // The window manager's close button: asks the main window to close.
  void close_button();
  // The colour at (x, y) of the main window's content in `shot`, a picture `screenshot` took,
  // as red, green and blue from 0 to 255.
  std::array<int, 3> pixel(const std::string& shot, int x, int y);
  // The main window's place and content size in pixels.
  Geometry window_geometry();
  std::array<int, 2> window_size();
  // A picture that shows `webview` in `path`, taken after it has painted its next frame;
  // false (and `path` untouched) when no whole picture could be taken.
  bool screenshot(const std::string& path, const std::string& webview = "main");
  // Retakes the picture until it shows a painted page: the web view paints a little after its
  // layout, and a blank shot has only a few colours.
  bool painted_screenshot(const std::string& path, const std::string& what);

  Process& process() { return *process_; }
  Desktop& desktop() { return desktop_; }
  // The default server address this client was given, e.g. "http://127.0.0.1:40123".
  const std::string& default_server() const { return default_server_; }

 private:
  ClosedPort closed_;
  std::string default_server_;
  Desktop& desktop_;
  fs::path socket_;
  std::unique_ptr<Process> process_;
};

// The workspace server: "/" is its page, "/probe" a page to frame, POST /report collects lines.
class Workspace : public HttpServer {
 public:
  Workspace();
};

// Where a test puts its screenshot `name`: under its own root, or into docs/ when
// QOR_E2E_SCREENSHOT asks for the README's pictures to be renewed. Tests never write into the
// source tree otherwise.
inline fs::path screenshot_path(const fs::path& root, const std::string& name) {
  if (std::getenv("QOR_E2E_SCREENSHOT")) return fs::path(QOR_DOCS_DIR) / name;
  return root / name;
}

// Client paths under a test root.
inline fs::path home_of(const fs::path& root) {
  return root / "qor-home";
}
inline fs::path data_of(const fs::path& root) {
  return root / "xdg-data";
}
// Where the client keeps its log file: on the Mac under its home's Library/Logs.
fs::path log_folder_of(const fs::path& root);

// The run-mode record as the client writes it.
std::string mode_record(const std::string& mode, const std::string& server_url);

// A body for Client::eval that calls each [name, args] of `calls` through the page API, in order;
// the answers as {"ok": value} or {"error": text}.
std::string call_each(const json& calls);

}  // namespace qor::test
