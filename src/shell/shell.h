// The web-view shell: the small interface the rest of the client talks to. One backend per
// platform implements it (gtk/ here, cocoa/ on macOS); tests use an in-memory fake.
//
// Threads: `post` and `on_main` may be called from any thread. Every other member is called on
// the main thread only; code on other threads reaches them through `on_main`.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace qor::shell {

using json = nlohmann::json;

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// The primary monitor (the one holding the menu bar on macOS) in physical pixels.
struct Monitor {
  double width = 0;
  double height = 0;
  double scale = 1;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // absolute; the built-in page is under the client's own origin
  Size inner_size;
  Size min_size;
  // Run at document start, top-level frame only, on every document of the window's web view.
  std::vector<std::string> page_scripts;
};

struct WebViewOptions {
  std::string label;
  std::string url;
  Rect bounds;  // logical pixels from the top-left corner of the window's content area
};

// Who made a command call: the committed top-level document of the calling web view. Backends
// never fill `url` from anything the page says about itself.
struct Caller {
  std::string window;
  std::string webview;
  std::string url;
  std::uint64_t document = 0;  // changes with every committed navigation of the web view
};

// Answers one command call. Called exactly once, from any thread.
using Reply = std::function<void(Result<json>)>;

// Receives every command call from a page, on the main thread. `args` is the call's argument
// text as the page sent it (JSON, not yet parsed).
using CommandHandler =
    std::function<void(const Caller&, std::string_view name, std::string_view args, Reply)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread: runs `fn` on the main thread, soon.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Runs the event loop; `setup` runs once when it is ready. Returns when the application ends,
  // or an error when it cannot run at all.
  virtual Status run(std::function<Status()> setup) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;

  virtual Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // The label of the window that holds this web view, if the web view exists.
  virtual std::optional<std::string> window_of(std::string_view webview) const = 0;
  virtual std::vector<std::string> webviews_in(std::string_view window) const = 0;

  // Hands a script to the web view to run; does not wait for it.
  virtual Status eval(std::string_view webview, std::string_view script) = 0;

  virtual Status add_child_webview(std::string_view window, const WebViewOptions& options) = 0;
  virtual Status set_webview_position(std::string_view webview, double x, double y) = 0;
  virtual Status set_webview_size(std::string_view webview, double w, double h) = 0;
  // A successful close frees the label at once.
  virtual Status close_webview(std::string_view webview) = 0;

  virtual std::optional<Monitor> primary_monitor() const = 0;

  // Events reach only documents that subscribed (through the gate) and are still shown.
  virtual void subscribe(const Caller& caller, std::string event) = 0;
  virtual Status emit(std::string_view event, const json& payload) = 0;

  // Ends the event loop, and with it `run`.
  virtual void quit() = 0;
};

struct ShellOptions {
  // Names the web view's storage directories ($XDG_DATA_HOME/<name>, $XDG_CACHE_HOME/<name>),
  // whatever the binary is called.
  std::string storage_name;
  // Pages of the client's own origin, qor://localhost/<path>: the bytes for a path, or nothing.
  std::function<std::optional<std::string_view>(std::string_view path)> asset;
  // Run at document start in the top-level frame of every web view (main window and panel).
  std::vector<std::string> webview_scripts;
};

// Implemented by the platform's backend. Fails when the application cannot run (no display).
Result<std::unique_ptr<Shell>> create_shell(const ShellOptions& options);

// Runs `fn(shell)` on the main thread and waits for its result. Called on the main thread, it runs
// `fn` directly (waiting there would never end).
template <class F>
auto on_main(Shell& shell, F&& fn) -> std::invoke_result_t<F, Shell&> {
  using R = std::invoke_result_t<F, Shell&>;
  if (shell.on_main_thread()) return fn(shell);
  auto task = std::make_shared<std::packaged_task<R()>>([&shell, &fn] { return fn(shell); });
  auto done = task->get_future();
  shell.post([task] { (*task)(); });
  return done.get();
}

}  // namespace qor::shell
