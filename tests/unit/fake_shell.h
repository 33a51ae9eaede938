// The real shell core over an in-memory backend, for unit tests of plain logic: native windows and
// web views are entries in a list, the main thread is the test's thread, and posted work runs when
// the test drains it.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shell/backend.h"
#include "shell/shell.h"
#include "url/url.h"

namespace qor::test {

// The security origin the engine reports for a document at `address`, when it is not sandboxed.
inline std::string origin_of(std::string_view address) {
  const auto u = url::parse(address);
  if (!u.ok()) return "null";
  if (u->scheme == "qor" && u->host) return "qor://" + *u->host;
  return u->origin();
}

// The main window as the set-up step makes it, on the settings page.
inline shell::WindowOptions main_window() {
  return {"main", "Tessaloom", "qor://localhost/index.html", {1280, 840}, {960, 640}, {}};
}

class FakeBackend : public shell::Backend {
 public:
  struct View {
    std::string label;
    std::string window;
    std::string url;  // the first address it was told to load
    shell::Rect bounds;
    std::vector<std::string> scripts;
  };

  explicit FakeBackend(shell::Shell& shell) : shell_(shell) {}

  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  Status run(std::function<void()> ready) override {
    ready();
    return {};
  }
  void quit() override { ++quits; }

  Status create_window(const shell::NativeWindow& window) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    windows.push_back(window);
    views.push_back({window.view.label, window.label, window.view.url, {}, window.view.scripts});
    return {};
  }
  Status close_window(std::string_view window) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    std::erase_if(views, [&](const View& v) { return v.window == window; });
    std::erase_if(windows, [&](const shell::NativeWindow& w) { return w.label == window; });
    shell_.window_closed(window);
    return {};
  }
  Status add_webview(std::string_view window, const shell::NativeView& view,
                     const shell::Rect& bounds) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    views.push_back({view.label, std::string(window), view.url, bounds, view.scripts});
    return {};
  }
  Status set_bounds(std::string_view webview, const shell::Rect& bounds) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    find(webview)->bounds = bounds;
    return {};
  }
  Status close_webview(std::string_view webview) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    std::erase_if(views, [&](const View& v) { return v.label == webview; });
    return {};
  }
  Status eval(std::string_view webview, std::string_view script) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    scripts.emplace_back(webview, script);
    return {};
  }
  Status eval_in_relay(std::string_view webview, std::string_view script) override {
    relay_scripts.emplace_back(webview, script);
    return {};
  }
  std::optional<shell::Monitor> primary_monitor() const override { return monitor; }
  std::vector<shell::WorkArea> work_areas() const override { return screen_areas; }
  std::string storage_folder() const override { return storage; }
  Status load(std::string_view webview, std::string_view url) override {
    navigations.emplace_back(webview, url);
    return {};
  }
  Status reload(std::string_view webview) override {
    navigations.emplace_back(webview, "reload");
    return {};
  }
  Status stop(std::string_view webview) override {
    navigations.emplace_back(webview, "stop");
    return {};
  }
  Status go_back(std::string_view webview) override {
    navigations.emplace_back(webview, "back");
    return {};
  }
  Status go_forward(std::string_view webview) override {
    navigations.emplace_back(webview, "forward");
    return {};
  }
  Status set_background(std::string_view webview, shell::Color color) override {
    backgrounds[std::string(webview)] = color;
    return {};
  }
  Status present(std::string_view window) override {
    presented.emplace_back(window);
    return {};
  }
  Status show_notice(std::string_view window, std::string_view text,
                     std::function<void()> clicked) override {
    notices.emplace_back(window, text);
    notice_clicked = std::move(clicked);
    notice_button.clear();
    notice_pressed = nullptr;
    return {};
  }
  Status show_lasting_notice(std::string_view window, std::string_view text,
                             std::string_view button, std::function<void()> pressed) override {
    notices.emplace_back(window, text);
    notice_clicked = nullptr;
    notice_button = button;
    notice_pressed = std::move(pressed);
    return {};
  }
  Status set_status(std::string_view window, std::string_view text) override {
    statuses.emplace_back(window, text);
    return {};
  }
  Status set_progress(std::string_view window, std::optional<double> fraction) override {
    progress.emplace_back(window, fraction);
    return {};
  }
  std::optional<std::string> back_address(std::string_view) override { return behind; }
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers[++next_timer] = {delay, std::move(fn)};
    return next_timer;
  }
  void cancel(TimerId timer) override { timers.erase(timer); }
  std::string download_folder() const override { return downloads; }
  void cancel_download(const shell::Download& download) override {
    cancelled.push_back(download.partial);
  }
  bool page_notifications() const override { return notifying; }
  Status show_notification(std::string_view window, std::uint64_t id,
                           const shell::NativeNotification& notification) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    shown.push_back({std::string(window), id, notification});
    return {};
  }
  void close_notification(std::uint64_t id) override { closed.push_back(id); }
  Status show_offer(std::string_view window, const shell::OfferView& view) override {
    if (fail_next) return fail(*std::exchange(fail_next, std::nullopt));
    offers[std::string(window)] = view;
    return {};
  }
  void hide_offer(std::string_view window) override { offers.erase(std::string(window)); }
  // Answered at once by `leave_answer`, as the person would.
  void ask_to_leave(std::string_view, std::function<void(bool)> done) override {
    ++leave_questions;
    done(leave_answer);
  }

  // Fires the pending timer that is due first, as the event loop would; false when none is.
  bool fire_next_timer() {
    if (timers.empty()) return false;
    auto first = timers.begin();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->second.first < first->second.first) first = it;
    }
    auto fn = std::move(first->second.second);
    timers.erase(first);
    fn();
    return true;
  }

  View* find(std::string_view label) {
    for (auto& v : views) {
      if (v.label == label) return &v;
    }
    return nullptr;
  }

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

  std::vector<shell::NativeWindow> windows;
  std::vector<View> views;
  std::vector<std::pair<std::string, std::string>> scripts;        // page world
  std::vector<std::pair<std::string, std::string>> relay_scripts;  // tokens and events
  std::optional<shell::Monitor> monitor;
  std::optional<std::string> fail_next;  // the next fallible primitive fails with this text
  int quits = 0;
  std::vector<std::pair<std::string, std::string>> navigations;  // loads, reloads, back, ...
  std::map<std::string, shell::Color> backgrounds;
  std::vector<std::string> presented;
  std::vector<std::pair<std::string, std::string>> notices;
  std::function<void()> notice_clicked;  // of the last notice
  std::string notice_button;             // of the last notice, when it stays: its button
  std::function<void()> notice_pressed;
  std::vector<std::pair<std::string, std::string>> statuses;
  std::map<std::string, shell::OfferView> offers;  // shown, by window
  int leave_questions = 0;
  bool leave_answer = true;
  std::vector<std::pair<std::string, std::optional<double>>> progress;  // the progress line
  std::optional<std::string> behind;  // the history entry behind the main window's page
  std::map<TimerId, std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  TimerId next_timer = 0;
  std::string downloads;               // the download folder
  std::vector<std::string> cancelled;  // the partial files of the downloads stopped
  std::vector<shell::WorkArea> screen_areas;
  std::string storage;     // the web views' storage folder
  bool notifying = false;  // the engine has no Notification interface of its own
  struct Shown {
    std::string window;
    std::uint64_t id;
    shell::NativeNotification notification;
  };
  std::vector<Shown> shown;           // notifications, in the order they were shown
  std::vector<std::uint64_t> closed;  // notifications taken off the desktop

 private:
  shell::Shell& shell_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

// The core and its fake backend; converts to the core wherever a test hands the shell on.
class FakeShell {
 public:
  FakeShell(shell::ShellOptions options = {})
      : core_(make(std::move(options), &backend_)),
        windows(backend_->windows),
        views(backend_->views),
        scripts(backend_->scripts),
        monitor(backend_->monitor),
        fail_next(backend_->fail_next) {}

  operator shell::Shell&() { return *core_; }
  shell::Shell* operator->() { return core_.get(); }
  shell::Shell& core() { return *core_; }
  FakeBackend& backend() { return *backend_; }

  Status create_window(const shell::WindowOptions& options) {
    return core_->create_window(options);
  }
  Status add_child_webview(std::string_view window, const shell::WebViewOptions& options) {
    return core_->add_child_webview(window, options);
  }
  FakeBackend::View* find(std::string_view label) { return backend_->find(label); }
  template <class Pred>
  void drain_until(Pred done) {
    backend_->drain_until(done);
  }

  // A document committed in `webview`, as the backend reports it; the caller it makes calls as.
  shell::Caller commit(std::string_view webview, const std::string& url) {
    core_->committed(webview, url);
    const shell::View& v = core_->views().at(std::string(webview));
    return {v.window, v.label, v.url, v.document, origin_of(v.url)};
  }
  // The events delivered to documents so far: the web view, the event and its payload.
  struct Delivery {
    std::string webview;
    std::string event;
    nlohmann::json payload;
  };
  std::vector<Delivery> delivered() const {
    std::vector<Delivery> out;
    const std::string head = "window.__qorDeliver(";
    for (const auto& [webview, script] : backend_->relay_scripts) {
      if (!script.starts_with(head)) continue;
      const auto args = nlohmann::json::parse(
          "[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
      out.push_back({webview, args[1], nlohmann::json::parse(args[2].get<std::string>())});
    }
    return out;
  }

 private:
  static std::unique_ptr<shell::Shell> make(shell::ShellOptions options, FakeBackend** backend) {
    auto made = shell::Shell::create(
        std::move(options),
        [backend](shell::Shell& core) -> Result<std::unique_ptr<shell::Backend>> {
          auto fake = std::make_unique<FakeBackend>(core);
          *backend = fake.get();
          return std::unique_ptr<shell::Backend>(std::move(fake));
        });
    return std::move(made.value());
  }

  FakeBackend* backend_ = nullptr;
  std::unique_ptr<shell::Shell> core_;

 public:
  std::vector<shell::NativeWindow>& windows;
  std::vector<FakeBackend::View>& views;
  std::vector<std::pair<std::string, std::string>>& scripts;
  std::optional<shell::Monitor>& monitor;
  std::optional<std::string>& fail_next;
};

}  // namespace qor::test
