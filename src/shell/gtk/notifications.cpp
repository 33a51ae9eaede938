#include "shell/gtk/notifications.h"

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/relay.h"

namespace qor::shell::gtk {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

// This engine ends the whole client when the top-level document of an opaque origin (a sandboxed
// one) asks for the permission to notify, before the request reaches the client. Such a document
// may never notify: it hears "denied" without asking the engine.
constexpr const char* kOpaqueOriginGuard = R"JS((() => {
  if (self.origin !== 'null' || typeof Notification !== 'function') return;
  const denied = function (callback) {
    if (typeof callback === 'function') Promise.resolve().then(() => callback('denied'));
    return Promise.resolve('denied');
  };
  Object.defineProperty(Notification, 'requestPermission', {value: denied});
  Object.defineProperty(Notification, 'permission', {get: () => 'denied'});
})();)JS";

// The pages of a web view laid over a window never notify, but the engine's permissions are by
// origin for every web view alike: a granted origin there would read "granted" and see its
// notifications shown. There, the interface is one that is denied, as the standard has it: each
// notification fails with an error event, and none reaches the engine.
constexpr const char* kNeverNotifies = R"JS((() => {
  if (typeof window.Notification !== 'function') return;
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required");
      }
      const o = options == null ? {} : options;
      const text = (v) => (v === undefined ? '' : String(v));
      Object.defineProperties(this, {
        title: {value: String(title)}, body: {value: text(o.body)}, tag: {value: text(o.tag)},
        icon: {value: text(o.icon)}, data: {value: o.data === undefined ? null : o.data},
      });
      this.onclick = this.onshow = this.onclose = this.onerror = null;
      setTimeout(() => {
        const event = new Event('error');
        if (typeof this.onerror === 'function') this.onerror.call(this, event);
        this.dispatchEvent(event);
      });
    }
    static get permission() { return 'denied'; }
    static requestPermission(callback) {
      if (typeof callback === 'function') Promise.resolve().then(() => callback('denied'));
      return Promise.resolve('denied');
    }
    close() {}
  }
  delete window.Notification;
  Object.defineProperty(window, 'Notification',
                        {value: Notification, writable: true, configurable: true});
})();)JS";

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

struct Pending {
  std::weak_ptr<Notifications*> owner;
  std::uint64_t key;
  // What hears the service's id for `key`, 0 when it did not show it.
  void (Notifications::*shown)(std::uint64_t key, guint32 id) = nullptr;
};

// A question to the relay's world about the document shown when it was asked.
struct Asked {
  std::weak_ptr<Notifications*> owner;
  std::string webview;
  std::uint64_t document;
  std::uint64_t key;
  Ref<WebKitPermissionRequest> request;
};

}  // namespace

Notifications::Notifications(GtkBackend& backend)
    : backend_(backend), alive_(std::make_shared<Notifications*>(this)) {}

Notifications::~Notifications() {
  end();
  if (bus_) {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
}

void Notifications::grant(WebKitWebContext* context, std::vector<std::string> origins) {
  granted_ = std::move(origins);
  // Asked of the client before each page process starts; a granted page then reads "granted" from
  // its start, without asking.
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
                     static_cast<Notifications*>(self)->initialize(context);
                   }),
                   this);
}

void Notifications::initialize(WebKitWebContext* context) {
  GList* allowed = nullptr;
  for (const auto& origin : granted_) {
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void Notifications::watch(NativeWebView& view) {
  add_script(view.content.get(), kOpaqueOriginGuard);
  g_signal_connect(
      view.widget, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer v) -> gboolean {
        // Every other request is the engine's to refuse.
        if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
        // Asked even by an origin granted from the start, and a refusal would take the grant back.
        auto* view = static_cast<NativeWebView*>(v);
        view->backend->notifications().ask_origin(*view, 0, request);
        return TRUE;
      }),
      &view);
  g_signal_connect(
      view.widget, "show-notification",
      G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification, gpointer v) -> gboolean {
        auto* view = static_cast<NativeWebView*>(v);
        return view->backend->notifications().show(*view, notification);
      }),
      &view);
}

void Notifications::never_notify(NativeWebView& view) {
  // The core's interface denies it there already.
  if (backend_.page_notifications()) return;
  add_script(view.content.get(), kNeverNotifies);
}

void Notifications::end() {
  for (auto& entry : shown_) {
    if (entry.id) close_on_service(entry.id);
    release(entry);
  }
  shown_.clear();
  for (const auto& entry : core_) {
    if (entry.service_id) close_on_service(entry.service_id);
  }
  core_.clear();
  // The process ends right after the loop, without waiting for the bus's own thread.
  if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

bool Notifications::connect() {
  if (!bus_) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      log_line(std::string("通知未显示 (no session bus): ") + error->message);
      g_error_free(error);
      return false;
    }
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
            GVariant* parameters,
            gpointer self) { static_cast<Notifications*>(self)->signal(name, parameters); },
        this, nullptr);
    // Once: whether a body must be escaped so that the page's text reads as text. Asked without
    // waiting: a service that hangs holds back its notifications, never the window.
    g_dbus_connection_call(
        bus_, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          GVariant* caps = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
          bool markup = false;
          if (!caps) {
            log_line(std::string("通知服务未应答: ") + error->message);
            g_error_free(error);
          } else {
            GVariantIter* names = nullptr;
            g_variant_get(caps, "(as)", &names);
            const gchar* name = nullptr;
            while (g_variant_iter_loop(names, "&s", &name)) {
              if (std::string_view(name) == "body-markup") markup = true;
            }
            g_variant_iter_free(names);
            g_variant_unref(caps);
          }
          auto owner = pending->owner.lock();
          if (!owner) return;
          (*owner)->capabilities_known_ = true;
          (*owner)->markup_ = markup;
          (*owner)->send_ready();
        },
        new Pending{alive_, 0});
  }
  return true;
}

bool Notifications::show(NativeWebView& view, WebKitNotification* notification) {
  // Handled either way: the engine shows nothing of its own.
  if (!connect()) {
    // Later: the page hears that it closed once the engine is done showing it.
    auto* page = WEBKIT_NOTIFICATION(g_object_ref(notification));
    backend_.post([page] {
      webkit_notification_close(page);
      g_object_unref(page);
    });
    return true;
  }
  const std::uint64_t key = ++next_key_;
  Shown entry;
  entry.key = key;
  entry.webview = view.label;
  entry.page = WEBKIT_NOTIFICATION(g_object_ref(notification));
  entry.closed_handler = g_signal_connect(notification, "closed",
                                          G_CALLBACK(+[](WebKitNotification* n, gpointer self) {
                                            static_cast<Notifications*>(self)->closed_by_page(n);
                                          }),
                                          this);
  shown_.push_back(std::move(entry));
  ask_origin(view, key, nullptr);
  return true;
}

void Notifications::ask_origin(NativeWebView& view, std::uint64_t key,
                               WebKitPermissionRequest* request) {
  Shell& shell = backend_.shell();
  const auto it = shell.views().find(view.label);
  auto* asked =
      new Asked{alive_, view.label, it == shell.views().end() ? 0 : it->second.document, key,
                Ref<WebKitPermissionRequest>(
                    request ? WEBKIT_PERMISSION_REQUEST(g_object_ref(request)) : nullptr)};
  static constexpr char kOrigin[] = "String(self.origin)";
  webkit_web_view_evaluate_javascript(
      view.widget, kOrigin, -1, kBridgeWorld, nullptr, nullptr,
      +[](GObject* widget, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(widget), result, nullptr);
        std::string origin = "null";
        if (value && jsc_value_is_string(value)) {
          gchar* text = jsc_value_to_string(value);
          origin = text;
          g_free(text);
        }
        if (value) g_object_unref(value);
        auto owner = asked->owner.lock();
        bool allowed = false;
        if (owner) {
          // The answer is about the document shown now; it counts only if that is still the one
          // that asked.
          Shell& shell = (*owner)->backend_.shell();
          const auto it = shell.views().find(asked->webview);
          allowed = it != shell.views().end() && it->second.document == asked->document &&
                    shell.may_notify(asked->webview, origin);
        }
        if (asked->request) {
          // A request let go of unanswered is denied by the engine.
          if (allowed) {
            webkit_permission_request_allow(asked->request.get());
          } else {
            webkit_permission_request_deny(asked->request.get());
          }
        } else if (owner) {
          (*owner)->decided(asked->key, allowed, origin);
        }
      },
      asked);
}

void Notifications::decided(std::uint64_t key, bool allowed, const std::string& origin) {
  // Closed or dropped while the origin was asked.
  if (std::none_of(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.key == key; })) {
    return;
  }
  if (allowed) {
    const auto pace = pace_.admit(std::chrono::steady_clock::now());
    if (pace == NotificationPace::Verdict::FirstDrop) {
      log_line(std::string(kNotificationsDropped) + origin);
    }
    allowed = pace == NotificationPace::Verdict::Show;
  }
  if (!allowed) {
    take_off(key);
    return;
  }
  std::size_t count = 0;
  for (auto& entry : shown_) {
    if (entry.key == key) entry.allowed = true;
    if (entry.allowed) ++count;
  }
  // Beyond the most shown at once the oldest go: shown_ holds them in the order they came.
  std::vector<std::uint64_t> oldest;
  for (const auto& entry : shown_) {
    if (count <= kNotificationsShown) break;
    if (!entry.allowed || entry.key == key) continue;
    oldest.push_back(entry.key);
    --count;
  }
  for (const auto old : oldest) take_off(old);
  send_ready();
}

void Notifications::take_off(std::uint64_t key) {
  auto it =
      std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.key == key; });
  if (it == shown_.end()) return;
  // Asked of the service without an answer yet: it is taken off when the answer comes.
  if (it->id) close_on_service(it->id);
  WebKitNotification* page = WEBKIT_NOTIFICATION(g_object_ref(it->page));
  release(*it);
  shown_.erase(it);
  webkit_notification_close(page);
  g_object_unref(page);
}

void Notifications::send_ready() {
  if (!capabilities_known_) return;
  send_core();
  for (auto& entry : shown_) {
    if (!entry.allowed || entry.sent) continue;
    entry.sent = true;
    // A notification with the tag of one still shown: the engine closes the old one first.
    const gchar* title = webkit_notification_get_title(entry.page);
    const gchar* body = webkit_notification_get_body(entry.page);
    notify(fit_text(title ? title : "", kNotificationTitleBytes).c_str(),
           fit_text(body ? body : "", kNotificationBodyBytes).c_str(), entry.key,
           &Notifications::shown);
  }
}

void Notifications::notify(const char* title, const char* body, std::uint64_t key,
                           void (Notifications::*done)(std::uint64_t, guint32)) {
  gchar* text = markup_ ? g_markup_escape_text(body, -1) : g_strdup(body);
  const char* actions[] = {"default", "打开", nullptr};
  GVariant* args =
      g_variant_new("(susss^as@a{sv}i)", backend_.product_name().c_str(), 0u, "", title, text,
                    actions, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
  g_free(text);
  g_dbus_connection_call(
      bus_, kService, kPath, kService, "Notify", args, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        guint32 id = 0;
        if (answer) {
          g_variant_get(answer, "(u)", &id);
          g_variant_unref(answer);
        } else {
          log_line(std::string("通知未显示: ") + error->message);
          g_error_free(error);
        }
        if (auto owner = pending->owner.lock()) ((*owner)->*pending->shown)(pending->key, id);
      },
      new Pending{alive_, key, done});
}

void Notifications::shown(std::uint64_t key, guint32 id) {
  auto it =
      std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.key == key; });
  if (it == shown_.end()) {
    // Closed or dropped while the service was answering.
    if (id) close_on_service(id);
    return;
  }
  if (!id) {
    release(*it);
    shown_.erase(it);
    return;
  }
  it->id = id;
  answered(id);
}

void Notifications::closed_by_page(WebKitNotification* notification) {
  auto it = std::find_if(shown_.begin(), shown_.end(),
                         [&](const Shown& s) { return s.page == notification; });
  if (it == shown_.end()) return;
  const guint32 id = it->id;
  release(*it);
  shown_.erase(it);
  if (id) close_on_service(id);
}

void Notifications::signal(const char* name, GVariant* parameters) {
  const std::string_view signal = name;
  const bool clicked = signal == "ActionInvoked";
  guint32 id = 0;
  if (clicked && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (std::string_view(action) != "default") return;
  } else if (signal == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
  } else {
    return;
  }
  // A click or close can overtake the service's answer on its way here: it waits for the answer.
  if (!act(id, clicked) && awaiting()) early_.push_back({id, clicked});
}

bool Notifications::awaiting() const {
  return std::any_of(shown_.begin(), shown_.end(),
                     [](const Shown& s) { return s.sent && !s.id; }) ||
         std::any_of(core_.begin(), core_.end(),
                     [](const CoreShown& s) { return s.sent && !s.service_id; });
}

void Notifications::answered(guint32 id) {
  std::vector<Early> heard;
  std::erase_if(early_, [&](const Early& e) {
    if (e.id != id) return false;
    heard.push_back(e);
    return true;
  });
  if (!awaiting()) early_.clear();
  for (const auto& e : heard) (void)act(e.id, e.clicked);
}

bool Notifications::act(guint32 id, bool clicked) {
  if (Shown* entry = by_id(id)) {
    if (clicked) {
      if (NativeWebView* view = backend_.find(entry->webview)) {
        (void)backend_.present(view->window);
      }
      webkit_notification_clicked(entry->page);
      return true;
    }
    // Gone from the desktop: the page hears of it.
    WebKitNotification* page = WEBKIT_NOTIFICATION(g_object_ref(entry->page));
    release(*entry);
    std::erase_if(shown_, [&](const Shown& s) { return s.id == id; });
    webkit_notification_close(page);
    g_object_unref(page);
    return true;
  }
  auto it = std::find_if(core_.begin(), core_.end(),
                         [&](const CoreShown& s) { return s.service_id && s.service_id == id; });
  if (it == core_.end()) return false;
  const std::uint64_t core_id = it->id;
  if (clicked) {
    backend_.shell().notification_clicked(core_id);
    return true;
  }
  core_.erase(it);
  backend_.shell().notification_closed(core_id);
  return true;
}

void Notifications::drop(std::string_view webview) {
  std::erase_if(shown_, [&](Shown& entry) {
    if (entry.webview != webview) return false;
    if (entry.id) close_on_service(entry.id);
    release(entry);
    return true;
  });
}

void Notifications::close_on_service(guint32 id) {
  if (!bus_) return;
  g_dbus_connection_call(bus_, kService, kPath, kService, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         nullptr, nullptr, nullptr);
}

void Notifications::release(Shown& entry) {
  if (!entry.page) return;
  g_signal_handler_disconnect(entry.page, entry.closed_handler);
  g_object_unref(entry.page);
  entry.page = nullptr;
}

Notifications::Shown* Notifications::by_id(guint32 id) {
  auto it = std::find_if(shown_.begin(), shown_.end(),
                         [&](const Shown& s) { return s.id && s.id == id; });
  return it == shown_.end() ? nullptr : &*it;
}

Status Notifications::show(std::string_view, std::uint64_t id,
                           const NativeNotification& notification) {
  if (!connect()) return fail("no session bus");
  core_.push_back({id, notification});
  send_core();
  return {};
}

void Notifications::send_core() {
  if (!capabilities_known_) return;
  for (auto& entry : core_) {
    if (entry.sent) continue;
    entry.sent = true;
    // The service knows no windows; the icon is an address of the page's, which it would not
    // fetch.
    notify(entry.notification.title.c_str(), entry.notification.body.c_str(), entry.id,
           &Notifications::core_shown);
  }
}

void Notifications::core_shown(std::uint64_t id, guint32 service_id) {
  auto it =
      std::find_if(core_.begin(), core_.end(), [&](const CoreShown& s) { return s.id == id; });
  if (it == core_.end()) {
    // Closed while the service was answering.
    if (service_id) close_on_service(service_id);
    return;
  }
  if (service_id) {
    it->service_id = service_id;
    answered(service_id);
    return;
  }
  // Never shown: for the page, it has closed.
  core_.erase(it);
  backend_.shell().notification_closed(id);
}

void Notifications::close(std::uint64_t id) {
  std::erase_if(core_, [&](const CoreShown& s) {
    if (s.id != id) return false;
    if (s.service_id) close_on_service(s.service_id);
    return true;
  });
}

}  // namespace qor::shell::gtk
