// Runs the real client as a person would: on its own Xvfb display, with its own home and XDG
// directories, driven and observed through the test-only page driver and its log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qor::e2e {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kWait = 30s;

// Polls `done` until it holds; fails the test with `what` when `limit` passes first.
bool wait_until(const std::function<bool()>& done, const std::string& what,
                std::chrono::milliseconds limit = kWait);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An X server of its own, on a display number it picks itself.
class Xvfb {
 public:
  Xvfb(int width, int height);
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A child process whose standard output and error are collected.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env);
  ~Process();
  std::string out() const;
  std::string err() const;
  bool wait_output(const std::string& text, std::chrono::milliseconds limit = kWait);
  // The exit status, or -1 when it did not end within `limit` (it is then killed).
  int wait_exit(std::chrono::milliseconds limit = kWait);
  bool running();
  pid_t pid() const { return pid_; }

 private:
  void drain(int fd, std::string* into);
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
};

// A loopback port held bound but never listened on, so that connecting to it is refused at once
// for as long as this lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string host() const;  // "127.0.0.1:<port>"

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The client with a fresh home (QOR_HOME) and XDG directories under `root`. Its built-in default
// server and update host are a closed loopback port unless `env` names others.
class Client {
 public:
  struct Options {
    std::string display;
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
  // The X window of the main window, for xdotool.
  std::string window_id();
  void xdotool(const std::vector<std::string>& args);
  // Clicks the centre of the element that `selector` finds, with the pointer.
  void click(const std::string& selector);
  // A picture of the whole screen in `path`, taken after `webview` has painted its next frame.
  void screenshot(const std::string& path, const std::string& webview = "main");
  // Retakes the picture until it shows a painted page: the web view paints a little after its
  // layout, and a blank shot has only a few colours.
  bool painted_screenshot(const std::string& path, const std::string& what);

  Process& process() { return *process_; }
  const std::string& display() const { return display_; }
  // The default server address this client was given, e.g. "http://127.0.0.1:40123".
  const std::string& default_server() const { return default_server_; }

 private:
  ClosedPort closed_;
  std::string default_server_;
  std::string display_;
  fs::path socket_;
  std::unique_ptr<Process> process_;
};

// The workspace server on a free loopback port: "/" is its page, "/probe" a page to frame, POST
// /report collects lines.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  std::string url() const;  // "http://127.0.0.1:<port>/"
  std::vector<std::string> reports() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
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

void write_file(const fs::path& path, const std::string& text);
std::string read_file(const fs::path& path);

// The run-mode record as the client writes it.
std::string mode_record(const std::string& mode, const std::string& server_url);

// Runs a command to its end; its exit status.
int run_command(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                std::string* out = nullptr);

}  // namespace qor::e2e
