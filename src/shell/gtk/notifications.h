// The pages' notifications as the desktop's own, over the session bus's notification service
// (org.freedesktop.Notifications). Main thread only.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/notification_limits.h"

namespace qor::shell::gtk {

class GtkBackend;
struct NativeWebView;

class Notifications {
 public:
  explicit Notifications(GtkBackend& backend);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Tells the engine, for every page process it starts, which origins may notify; every other
  // origin is refused when it asks.
  void grant(WebKitWebContext* context, std::vector<std::string> origins);
  // Answers the view's notification permission requests and shows its notifications.
  void watch(NativeWebView& view);
  // The view is laid over a window: its pages never notify, whatever their origin.
  void never_notify(NativeWebView& view);
  // The client ends: what is still shown is taken off, and the service hears of it before the
  // process ends.
  void end();
  // The document shown in `webview` is gone: its notifications go with it.
  void drop(std::string_view webview);

  // The core's notifications, where the pages have its interface instead of the engine's: shown
  // for `window`, reported back to the core by `id`.
  Status show(std::string_view window, std::uint64_t id, const NativeNotification& notification);
  void close(std::uint64_t id);

 private:
  struct Shown {
    std::uint64_t key = 0;
    std::string webview;
    WebKitNotification* page = nullptr;  // held
    gulong closed_handler = 0;
    bool allowed = false;  // its document's origin may notify
    bool sent = false;     // asked of the service
    guint32 id = 0;        // the service's, once it answered
  };

  void initialize(WebKitWebContext* context);
  bool connect();
  bool show(NativeWebView& view, WebKitNotification* notification);
  // Asks the relay's world for the origin of the document `view` shows: the engine's, "null" for
  // a sandboxed document whatever its address says. `request`, when given, is answered with it;
  // otherwise the notification `key` is.
  void ask_origin(NativeWebView& view, std::uint64_t key, WebKitPermissionRequest* request);
  // Whether the notification `key` of a page of `origin` is shown: its page may notify, and not
  // too many came before it.
  void decided(std::uint64_t key, bool allowed, const std::string& origin);
  // Takes it off the desktop, or keeps it from reaching it; its page hears that it closed.
  void take_off(std::uint64_t key);
  void send_ready();
  // Asks the service to show it (the body escaped where the service reads markup); `done` hears
  // the service's id for `key`, 0 when it did not show it.
  void notify(const char* title, const char* body, std::uint64_t key,
              void (Notifications::*done)(std::uint64_t key, guint32 id));
  void shown(std::uint64_t key, guint32 id);
  void closed_by_page(WebKitNotification* notification);
  // The service's clicks and closes, for the engine's notifications and the core's.
  void signal(const char* name, GVariant* parameters);
  // The click or close of the notification the service calls `id`; false when none has that id.
  bool act(guint32 id, bool clicked);
  // Whether a notification is still waiting for the service's id.
  bool awaiting() const;
  // The service's id for a notification has arrived: what was heard of it early now counts.
  void answered(guint32 id);
  void close_on_service(guint32 id);
  // Forgets the entry; the page hears nothing of it.
  void release(Shown& entry);
  Shown* by_id(guint32 id);

  GtkBackend& backend_;
  std::vector<std::string> granted_;
  NotificationPace pace_;
  GDBusConnection* bus_ = nullptr;
  bool capabilities_known_ = false;  // notifications wait for them, not the main thread
  bool markup_ = false;              // the service reads the body as markup
  guint subscription_ = 0;
  std::uint64_t next_key_ = 0;
  std::vector<Shown> shown_;
  // The service's late answers find no entry once this is gone.
  std::shared_ptr<Notifications*> alive_;

  // The core's notifications: its id, and the service's once it answered (0 until then).
  struct CoreShown {
    std::uint64_t id = 0;
    NativeNotification notification;
    bool sent = false;  // asked of the service, once it told its capabilities
    guint32 service_id = 0;
  };
  void send_core();
  void core_shown(std::uint64_t id, guint32 service_id);
  std::vector<CoreShown> core_;
  struct Early {
    guint32 id = 0;
    bool clicked = false;
  };
  std::vector<Early> early_;
};

}  // namespace qor::shell::gtk
