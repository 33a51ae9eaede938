// An in-memory shell for unit tests of plain logic: windows and web views are entries in a list,
// the main thread is the test's thread, and posted work runs when the test drains it.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shell/shell.h"

namespace qor::test {

// The main window as the set-up step makes it, on the settings page.
inline shell::WindowOptions main_window() {
  return {"main", "Tessaloom", "qor://localhost/index.html", {1280, 840}, {960, 640}, {}};
}

class FakeShell : public shell::Shell {
 public:
  struct View {
    std::string label;
    std::string window;
    std::string url;
    shell::Rect bounds;
  };

  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Runs posted work until `done` holds; the test thread plays the main thread.
  template <class Pred>
  void drain_until(Pred done) {
    while (!done()) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) {
          fn = std::move(posted_.front());
          posted_.pop_front();
        }
      }
      if (fn) {
        fn();
      } else {
        std::this_thread::yield();
      }
    }
  }

  Status run(std::function<Status()> setup) override { return setup(); }
  void set_command_handler(shell::CommandHandler handler) override {
    handler_ = std::move(handler);
  }

  Status create_window(const shell::WindowOptions& options) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    windows.push_back(options);
    views.push_back({options.label, options.label, options.url, {}});
    return {};
  }
  bool has_window(std::string_view label) const override {
    for (const auto& w : windows) {
      if (w.label == label) return true;
    }
    return false;
  }
  std::optional<std::string> window_of(std::string_view webview) const override {
    if (const View* v = find(webview)) return v->window;
    return std::nullopt;
  }
  std::vector<std::string> webviews_in(std::string_view window) const override {
    std::vector<std::string> out;
    for (const auto& v : views) {
      if (v.window == window) out.push_back(v.label);
    }
    return out;
  }
  Status eval(std::string_view webview, std::string_view script) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    if (!find(webview)) return fail("no web view " + std::string(webview));
    scripts.emplace_back(webview, script);
    return {};
  }
  Status add_child_webview(std::string_view window, const shell::WebViewOptions& options) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    if (find(options.label))
      return fail("a web view with label " + options.label + " already exists");
    views.push_back({options.label, std::string(window), options.url, options.bounds});
    return {};
  }
  Status set_webview_position(std::string_view webview, double x, double y) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    View* v = find(webview);
    v->bounds.x = x;
    v->bounds.y = y;
    return {};
  }
  Status set_webview_size(std::string_view webview, double w, double h) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    View* v = find(webview);
    v->bounds.w = w;
    v->bounds.h = h;
    return {};
  }
  Status close_webview(std::string_view webview) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    std::erase_if(views, [&](const View& v) { return v.label == webview; });
    return {};
  }
  std::optional<shell::Monitor> primary_monitor() const override { return monitor; }
  void subscribe(const shell::Caller& caller, std::string event) override {
    subscriptions.emplace_back(caller.webview, std::move(event));
  }
  Status emit(std::string_view event, const shell::json& payload) override {
    events.emplace_back(event, payload);
    return {};
  }
  void quit() override {}

  View* find(std::string_view label) {
    for (auto& v : views) {
      if (v.label == label) return &v;
    }
    return nullptr;
  }
  const View* find(std::string_view label) const {
    return const_cast<FakeShell*>(this)->find(label);
  }

  std::vector<shell::WindowOptions> windows;
  std::vector<View> views;
  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<std::pair<std::string, std::string>> subscriptions;
  std::vector<std::pair<std::string, shell::json>> events;
  std::optional<shell::Monitor> monitor;
  std::optional<std::string> fail_next;  // the next fallible operation fails with this text

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  shell::CommandHandler handler_;
};

}  // namespace qor::test
