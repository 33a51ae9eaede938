// The shell's backend on GTK 3 + WebKitGTK 4.1: native calls only. Everything here runs on the
// main thread except `post` and the release of a held reply.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "shell/backend.h"
#include "shell/gtk/notice.h"
#include "shell/gtk/notifications.h"
#include "shell/gtk/offer_bar.h"

namespace qor::shell::gtk {

// Holds one reference to a GObject.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* owned) : p_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~Ref() { reset(); }
  void reset(T* owned = nullptr) {
    if (p_) g_object_unref(p_);
    p_ = owned;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class GtkBackend;

struct NativeWebView {
  GtkBackend* backend = nullptr;
  std::string label;
  std::string window;
  WebKitWebView* widget = nullptr;  // owned by its GTK container
  Ref<WebKitUserContentManager> content;
  Rect bounds;
};

struct NativeWindowRef {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;
  GtkWidget* overlay = nullptr;
  Notice notice;
  GtkWidget* status = nullptr;    // the status line, made when first needed
  GtkWidget* progress = nullptr;  // the load's progress line, made when first needed
  Ref<GtkCssProvider> background;
  // A close the person asked for, waiting for the page's answer.
  bool closing = false;
  bool asked = false;             // the person already answered a question for this close
  WindowState state;              // the normal frame and the state, as last seen
  GtkWidget* find_bar = nullptr;  // find in page, once it has been opened
  // The same question for leaving the page without closing (an update's restart): its answer.
  std::function<void(bool leave)> leaving;
  OfferBar offer;  // the update offer, made at the first one
};

class GtkBackend final : public Backend {
 public:
  GtkBackend(Shell& shell, const ShellOptions& options);
  ~GtkBackend() override;

  void post(std::function<void()> fn) override;
  Status run(std::function<void()> ready) override;
  void quit() override;
  Status create_window(const NativeWindow& window) override;
  Status close_window(std::string_view window) override;
  Status add_webview(std::string_view window, const NativeView& view, const Rect& bounds) override;
  Status set_bounds(std::string_view webview, const Rect& bounds) override;
  Status close_webview(std::string_view webview) override;
  Status eval(std::string_view webview, std::string_view script) override;
  Status eval_in_relay(std::string_view webview, std::string_view script) override;
  std::optional<Monitor> primary_monitor() const override;
  Status load(std::string_view webview, std::string_view url) override;
  Status reload(std::string_view webview) override;
  Status stop(std::string_view webview) override;
  Status go_back(std::string_view webview) override;
  Status go_forward(std::string_view webview) override;
  Status set_background(std::string_view webview, Color color) override;
  std::optional<std::string> back_address(std::string_view webview) override;
  Status present(std::string_view window) override;
  Status show_notice(std::string_view window, std::string_view text,
                     std::function<void()> clicked) override;
  Status show_lasting_notice(std::string_view window, std::string_view text,
                             std::string_view button, std::function<void()> pressed) override;
  Status set_status(std::string_view window, std::string_view text) override;
  Status show_offer(std::string_view window, const OfferView& offer) override;
  void hide_offer(std::string_view window) override;
  void ask_to_leave(std::string_view window, std::function<void(bool leave)> done) override;
  Status set_progress(std::string_view window, std::optional<double> fraction) override;
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(TimerId timer) override;
  std::string download_folder() const override;
  void cancel_download(const Download& download) override;
  std::vector<WorkArea> work_areas() const override;
  std::string storage_folder() const override { return storage_; }
  bool page_notifications() const override { return page_notifications_; }
  Status show_notification(std::string_view window, std::uint64_t id,
                           const NativeNotification& notification) override;
  void close_notification(std::uint64_t id) override;

  Shell& shell() { return shell_; }
  Notifications& notifications() { return *notifications_; }
  const std::string& product_name() const { return product_name_; }
  NativeWebView* find(std::string_view webview);
  const std::map<std::string, std::unique_ptr<NativeWebView>, std::less<>>& views() const {
    return views_;
  }
  const std::map<std::string, std::unique_ptr<NativeWindowRef>, std::less<>>& windows() const {
    return windows_;
  }

  // Signal entry points.
  void message(NativeWebView& view, JSCValue* value, WebKitScriptMessageReply* reply);
  void window_destroyed(NativeWindowRef& window);
  void timer_fired(TimerId timer);
  void download_started(WebKitDownload* download);
  // Closing as a browser does: the page is asked first (beforeunload), then the window goes.
  void request_close(std::string_view window);
  void page_agreed_to_close(NativeWebView& view);
  NativeWindowRef* window(std::string_view label);
  // Keeps the window's normal frame and state up to date, reports it when the window goes.
  void watch_state(NativeWindowRef& window, const std::optional<WindowState>& placement);
  void report_state(NativeWindowRef& window);

 private:
  Result<NativeWebView*> make_view(const NativeView& view);
  Status step(std::string_view webview, gboolean (*can)(WebKitWebView*), void (*go)(WebKitWebView*),
              std::string_view way);

  Shell& shell_;
  std::string product_name_;
  std::string storage_;
  Ref<WebKitWebContext> context_;
  GNetworkMonitor* network_ = nullptr;
  std::map<TimerId, guint> timers_;
  TimerId next_timer_ = 0;
  std::map<std::string, std::unique_ptr<NativeWindowRef>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<NativeWebView>, std::less<>> views_;
  std::vector<Ref<WebKitDownload>> downloads_;  // running
  std::unique_ptr<Notifications> notifications_;
  // The engine's notifications are the desktop's here; only a test build takes the core's
  // interface instead, to run the path of engines that have none.
  bool page_notifications_ = false;
};

#ifdef QOR_TEST_HOOKS
// Serves the e2e tests' requests on the Unix socket named by QOR_TEST_DRIVER, if set.
void start_test_driver(GtkBackend& backend);
#endif

}  // namespace qor::shell::gtk
