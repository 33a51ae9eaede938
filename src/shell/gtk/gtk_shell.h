// The GTK 3 + WebKitGTK 4.1 backend of the shell. Everything here runs on the main thread except
// `post` and the replies handed to the command handler.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "shell/shell.h"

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

class GtkShell;

struct View {
  GtkShell* shell = nullptr;
  std::string label;
  std::string window;
  WebKitWebView* widget = nullptr;  // owned by its GTK container
  Ref<WebKitUserContentManager> content;
  std::string url;             // committed top-level URL
  std::uint64_t document = 0;  // counts commits
  std::string token;           // held by the committed document's relay only
  Rect bounds;                 // child web views: where they lie over the window's content
};

struct Window {
  std::string label;
  GtkWidget* widget = nullptr;
  GtkWidget* overlay = nullptr;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(const ShellOptions& options);
  ~GtkShell() override;

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  Status run(std::function<Status()> setup) override;
  void set_command_handler(CommandHandler handler) override;
  Status create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  std::optional<std::string> window_of(std::string_view webview) const override;
  std::vector<std::string> webviews_in(std::string_view window) const override;
  Status eval(std::string_view webview, std::string_view script) override;
  Status add_child_webview(std::string_view window, const WebViewOptions& options) override;
  Status set_webview_position(std::string_view webview, double x, double y) override;
  Status set_webview_size(std::string_view webview, double w, double h) override;
  Status close_webview(std::string_view webview) override;
  std::optional<Monitor> primary_monitor() const override;
  void subscribe(const Caller& caller, std::string event) override;
  Status emit(std::string_view event, const json& payload) override;
  void quit() override;

  View* find_view(std::string_view label);
  const std::map<std::string, std::unique_ptr<View>, std::less<>>& views() const { return views_; }

  // Signal entry points.
  void committed(View& view);
  void message(View& view, JSCValue* value, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);
  void window_destroyed(GtkWidget* widget);

 private:
  Result<View*> make_view(const std::string& label, const std::string& window,
                          const std::vector<std::string>& page_scripts);
  void forget_view(View& view);

  ShellOptions options_;
  std::thread::id main_thread_;
  Ref<WebKitWebContext> context_;
  CommandHandler handler_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
  struct Subscription {
    std::string webview;
    std::uint64_t document;
    std::string event;
  };
  std::vector<Subscription> subscriptions_;
  GMainLoop* loop_ = nullptr;
};

#ifdef QOR_TEST_HOOKS
// Serves the e2e tests' requests on the Unix socket named by QOR_TEST_DRIVER, if set.
void start_test_driver(GtkShell& shell);
#endif

}  // namespace qor::shell::gtk
