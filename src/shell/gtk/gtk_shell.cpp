/*
 * Shows web pages in GTK windows and lets them call native commands and receive events. A window
 * has one web view that shares its label, plus child views laid over it; windows_ and views_ hold
 * both by label. A page's call enters at message, which checks the document's token and hands it
 * to the command handler, and the answer returns through a held reply on the main thread.
 * Committing a new document changes its number and token, which cuts off the previous document's
 * calls and subscriptions. create_shell initialises GTK before building the shell, and run then
 * blocks until quit.
 */
#include "shell/gtk/gtk_shell.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "common/utf8.h"
#include "shell/gtk/page_api.h"

namespace qor::shell::gtk {

namespace {

std::string refusal(std::string_view name) {
  return "Command " + utf8::lossy(name) + " not allowed by ACL";
}

// Makes 128 random bits as 32 hex digits. Zero padding keeps the length fixed: a draw of 0x2a
// becomes "0000002a".
std::string new_token() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    // Eight digits and the terminating NUL.
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    out += part;
  }
  return out;
}

// nlohmann refuses to write invalid UTF-8; a page must still get an answer.
std::string dump(const json& value) {
  // An indent of -1 gives compact text on one line; invalid bytes become U+FFFD instead of raising
  // an exception.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Clamping before rounding keeps the value within int and never negative: -5 gives 0, 100.5 gives
// 101, and anything above a million gives a million.
int pixels(double logical) {
  return static_cast<int>(std::lround(std::clamp(logical, 0.0, 1e6)));
}

// Chosen by suffix alone and case-sensitive, so "/app.js" is JavaScript while "/app.JS" falls
// through to the binary type.
std::string_view content_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// Runs on the main thread from any thread, once, later.
void to_main(std::function<void()> fn) {
  // The closure lives on the heap until GLib drops the source. The destroy callback frees it, so
  // it is freed even when the source is removed without having run. Default priority puts it ahead
  // of ordinary idle work.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A script message's answer, released on the main thread whatever thread drops the last copy.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Takes its own references to the reply and the context, so a command can answer long after the
// signal handler has returned. The custom deleter only queues the release, because the last copy
// may be dropped on a worker thread.
std::shared_ptr<PendingReply> hold(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* held =
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  return std::shared_ptr<PendingReply>(held, [](PendingReply* p) {
    to_main([p] {
      webkit_script_message_reply_unref(p->reply);
      g_object_unref(p->context);
      delete p;
    });
  });
}

// Main thread only, since it creates a value in the page's JavaScript context. The page receives
// JSON text, either {"ok":true,"value":...} or {"ok":false,"error":...}, so a failed command still
// arrives as a normal reply.
void answer(PendingReply& pending, const Result<json>& result) {
  json out = json::object();
  out["ok"] = result.ok();
  if (result.ok()) {
    out["value"] = result.value();
  } else {
    out["error"] = result.error();
  }
  JSCValue* text = jsc_value_new_string(pending.context, dump(out).c_str());
  webkit_script_message_reply_return_value(pending.reply, text);
  g_object_unref(text);
}

// The object must really be a JavaScript object; message tests that first. A missing property
// comes back as undefined, so is_string tells an absent or non-text value apart from an empty
// string.
std::string string_property(JSCValue* object, const char* name, bool* is_string) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  *is_string = value && jsc_value_is_string(value);
  if (*is_string) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

// Quotes text as a JSON string, which can be pasted into a script as a literal: quotes,
// backslashes and line breaks are escaped, so the text cannot end the literal early.
std::string js_string(std::string_view text) {
  return dump(json(utf8::lossy(text)));
}

// A null world means the page's own world. Scripts go into the top frame only, so embedded frames
// get neither the relay nor the page API, and they run at document start, ahead of the page's own
// scripts.
void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference.
  webkit_user_script_unref(script);
}

gboolean on_accel_quit(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer shell) {
  static_cast<GtkShell*>(shell)->quit();
  return TRUE;
}

// Asks for a close as the title bar button does, instead of destroying the window directly. The
// resulting "destroy" signal leads to window_destroyed.
gboolean on_accel_close(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

gboolean on_accel_fullscreen(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
  // The state is read from GDK rather than kept in a flag, so a change made by the window manager
  // counts too. Before the window is realized there is no GDK window, and the key asks for full
  // screen.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
    gtk_window_unfullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
  return TRUE;
}

// GtkOverlay asks this for the place of a child laid over the main one. The answer comes from the
// view's stored bounds, so moving a view means changing its bounds and queueing a resize.
gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* at, gpointer self) {
  for (const auto& [label, v] : static_cast<GtkShell*>(self)->views()) {
    if (GTK_WIDGET(v->widget) != child) continue;
    const Rect& b = v->bounds;
    *at = GdkRectangle{pixels(b.x), pixels(b.y), pixels(b.w), pixels(b.h)};
    return TRUE;
  }
  // Lets GtkOverlay place a child that is not one of the web views.
  return FALSE;
}

}  // namespace

GtkShell::GtkShell(const ShellOptions& options)
    : options_(options), main_thread_(std::this_thread::get_id()) {
  // Explicit directories: left to itself the web view names them after the binary, and a renamed
  // binary would lose the workspace's login and the zoom.
  gchar* data = g_build_filename(g_get_user_data_dir(), options_.storage_name.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), options_.storage_name.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr);
  context_.reset(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);

  // Cookies stay in memory unless they are given a file; the data directory alone does not make
  // them persistent.
  gchar* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_web_context_get_cookie_manager(context_.get()), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(data);
  g_free(cache);

  // Registered before any view exists, so the first load can already use the scheme. The callback
  // holds a bare pointer to this shell, which must outlive the context's requests.
  webkit_web_context_register_uri_scheme(
      context_.get(), "qor",
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve(request);
      },
      this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_.get()), "qor");
}

GtkShell::~GtkShell() {
  for (auto& [label, window] : windows_) {
    // Disconnecting first keeps window_destroyed from running inside this loop, where it would
    // erase the entry being visited and call quit.
    g_signal_handlers_disconnect_by_data(window->widget, this);
    gtk_widget_destroy(window->widget);
  }
}

void GtkShell::post(std::function<void()> fn) {
  to_main(std::move(fn));
}

bool GtkShell::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// Runs setup as the loop's first idle work, so it can create windows with the loop already
// running. If setup fails, the loop ends and its error is returned. The callback points at start
// on this stack frame, which gtk_main keeps alive by not returning until the loop ends.
Status GtkShell::run(std::function<Status()> setup) {
  struct Start {
    GtkShell* shell;
    std::function<Status()> setup;
    Status result;
  } start{this, std::move(setup), {}};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        s->result = s->setup();
        if (!s->result) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &start);
#ifdef QOR_TEST_HOOKS
  start_test_driver(*this);
#endif
  gtk_main();
  return start.result;
}

// Until a handler is set, message answers calls with a valid token as "not found".
void GtkShell::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
}

// Builds a view and enters it in views_, but does not place its widget: the caller must add it to
// a container, which then owns it. Labels are unique across all windows, not just within one.
Result<View*> GtkShell::make_view(const std::string& label, const std::string& window,
                                  const std::vector<std::string>& page_scripts) {
  if (views_.contains(label)) return fail("a web view with label " + label + " already exists");
  // The signals below keep the raw address of this object. It stays valid when the pointer moves
  // into views_, because only the unique_ptr moves.
  auto view = std::make_unique<View>();
  view->shell = this;
  view->label = label;
  view->window = window;
  view->content.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* content = view->content.get();

  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // "::" has to match the name registered below. Returning TRUE tells WebKit the reply will be
  // given, now or later.
  g_signal_connect(content, "script-message-with-reply-received::qor",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer v) -> gboolean {
                     auto* view = static_cast<View*>(v);
                     view->shell->message(*view, value, reply);
                     return TRUE;
                   }),
                   view.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, kBridgeWorld)) {
    return fail("the command bridge could not be registered");
  }
  // The relay gets a script world of its own, whose globals the page's scripts do not share. The
  // other scripts run in the page's world: first the page API, then those common to all views,
  // then this view's own.
  add_script(content, kRelayScript, kBridgeWorld);
  add_script(content, kPageApiScript, nullptr);
  for (const auto& script : options_.webview_scripts) add_script(content, script.c_str(), nullptr);
  for (const auto& script : page_scripts) add_script(content, script.c_str(), nullptr);

  // All views use one web context, so they share cookies and logins.
  view->widget = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content, nullptr));
  g_signal_connect(view->widget, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer v) {
                     auto* view = static_cast<View*>(v);
                     // At commit the new document has replaced the old one, so the token has to
                     // change here and not when the load starts or finishes.
                     if (event == WEBKIT_LOAD_COMMITTED) view->shell->committed(*view);
                   }),
                   view.get());
  View* out = view.get();
  views_.emplace(label, std::move(view));
  return out;
}

// Drops the view's records but not its widget. It must run while the widget still exists, since it
// disconnects signals that carry the view's address. The reference is dead afterwards.
void GtkShell::forget_view(View& view) {
  g_signal_handlers_disconnect_by_data(view.widget, &view);
  g_signal_handlers_disconnect_by_data(view.content.get(), &view);
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.webview == view.label; });
  // Copied because the erase destroys the view that holds the label.
  const std::string label = view.label;
  views_.erase(label);
}

Status GtkShell::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label))
    return fail("a window with label " + options.label + " already exists");
  auto made = make_view(options.label, options.label, options.page_scripts);
  if (!made) return fail(made.error());
  // The window's own view carries the window's label; close_webview recognises it by that.
  View* view = *made;

  auto window = std::make_unique<Window>();
  window->label = options.label;
  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window->widget);
  gtk_window_set_title(gw, options.title.c_str());
  gtk_window_set_default_size(gw, pixels(options.inner_size.width),
                              pixels(options.inner_size.height));
  gtk_window_set_position(gw, GTK_WIN_POS_CENTER);

  window->overlay = gtk_overlay_new();
  // The content's size request is the window's minimum inner size.
  gtk_widget_set_size_request(window->overlay, pixels(options.min_size.width),
                              pixels(options.min_size.height));
  g_signal_connect(window->overlay, "get-child-position", G_CALLBACK(on_child_position), this);
  // The first child added becomes the overlay's main child and fills the window. Child web views
  // are added as overlays above it.
  gtk_container_add(GTK_CONTAINER(window->overlay), GTK_WIDGET(view->widget));
  gtk_container_add(GTK_CONTAINER(window->widget), window->overlay);

  // The desktop's usual keys stand in for a menu bar, which would take room from the workspace.
  GtkAccelGroup* keys = gtk_accel_group_new();
  // Only the quit key needs the shell as data. The other two act on the window that GTK passes to
  // the callback.
  gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_accel_quit), this, nullptr));
  gtk_accel_group_connect(keys, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_accel_close), nullptr, nullptr));
  gtk_accel_group_connect(keys, GDK_KEY_F11, GdkModifierType(0), GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_accel_fullscreen), nullptr, nullptr));
  gtk_window_add_accel_group(gw, keys);
  g_object_unref(keys);

  g_signal_connect(window->widget, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     static_cast<GtkShell*>(self)->window_destroyed(w);
                   }),
                   this);
  // Kept aside because the Window object is moved into the map on the next line.
  GtkWidget* widget = window->widget;
  windows_.emplace(options.label, std::move(window));
  webkit_web_view_load_uri(view->widget, options.url.c_str());
  gtk_widget_show_all(widget);
  gtk_window_present(gw);
  gtk_widget_grab_focus(GTK_WIDGET(view->widget));
  return {};
}

// Reached from the "destroy" signal, whether the person, close_webview or GTK destroyed the
// window. These handlers run before the container lets go of its children, so forget_view can
// still reach the web view widgets.
void GtkShell::window_destroyed(GtkWidget* widget) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.second->widget == widget; });
  if (it == windows_.end()) return;
  const std::string label = it->first;
  // webviews_in returns a copy of the labels, so forgetting views does not disturb this loop.
  for (const auto& name : webviews_in(label)) forget_view(*views_.at(name));
  windows_.erase(it);
  // Closing "main" ends the program even with other windows open. Closing another one ends it only
  // if none is left.
  if (label == "main" || windows_.empty()) quit();
}

bool GtkShell::has_window(std::string_view label) const {
  return windows_.contains(label);
}

std::optional<std::string> GtkShell::window_of(std::string_view webview) const {
  auto it = views_.find(webview);
  if (it == views_.end()) return std::nullopt;
  return it->second->window;
}

std::vector<std::string> GtkShell::webviews_in(std::string_view window) const {
  std::vector<std::string> out;
  for (const auto& [label, view] : views_) {
    if (view->window == window) out.push_back(label);
  }
  return out;
}

// The pointer is valid only until forget_view removes the view; null means no such label.
View* GtkShell::find_view(std::string_view label) {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

Status GtkShell::eval(std::string_view webview, std::string_view script) {
  View* view = find_view(webview);
  if (!view) return fail("no web view with label " + std::string(webview));
  // Runs in the page's own world. The length is passed because a string_view need not end in NUL.
  // There is no callback, so success means the script was handed over, not that it ran without
  // error.
  webkit_web_view_evaluate_javascript(view->widget, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

Status GtkShell::add_child_webview(std::string_view window, const WebViewOptions& options) {
  auto w = windows_.find(window);
  if (w == windows_.end()) return fail("no window with label " + std::string(window));
  auto made = make_view(options.label, std::string(window), {});
  if (!made) return fail(made.error());
  View* view = *made;
  // Set before the widget joins the overlay, because on_child_position reads the bounds at the
  // first layout.
  view->bounds = options.bounds;
  gtk_overlay_add_overlay(GTK_OVERLAY(w->second->overlay), GTK_WIDGET(view->widget));
  webkit_web_view_load_uri(view->widget, options.url.c_str());
  // The window's show_all has already run, so a later child must be shown by itself.
  gtk_widget_show(GTK_WIDGET(view->widget));
  return {};
}

Status GtkShell::set_webview_position(std::string_view webview, double x, double y) {
  View* view = find_view(webview);
  if (!view) return fail("no web view with label " + std::string(webview));
  view->bounds.x = x;
  view->bounds.y = y;
  // Makes the overlay lay out again and ask on_child_position for the new place.
  gtk_widget_queue_resize(GTK_WIDGET(view->widget));
  return {};
}

Status GtkShell::set_webview_size(std::string_view webview, double w, double h) {
  View* view = find_view(webview);
  if (!view) return fail("no web view with label " + std::string(webview));
  view->bounds.w = w;
  view->bounds.h = h;
  gtk_widget_queue_resize(GTK_WIDGET(view->widget));
  return {};
}

Status GtkShell::close_webview(std::string_view webview) {
  View* view = find_view(webview);
  if (!view) return fail("no web view with label " + std::string(webview));
  if (auto w = windows_.find(view->window); w != windows_.end() && view->label == w->first) {
    // A window's own web view goes with its window.
    gtk_widget_destroy(w->second->widget);
    return {};
  }
  // Read out first, since forget_view destroys the view that holds the pointer.
  GtkWidget* widget = GTK_WIDGET(view->widget);
  forget_view(*view);
  gtk_widget_destroy(widget);
  return {};
}

std::optional<Monitor> GtkShell::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without a RandR primary output (Xvfb among them) name none.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // GDK reports the geometry in scaled units, so it is multiplied back: 1280 by 720 at scale 2
  // gives 2560 by 1440.
  const double scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{area.width * scale, area.height * scale, scale};
}

// A request from a document that has since been replaced is dropped silently. A repeated one is
// ignored too, so an event reaches a document once however often it subscribed.
void GtkShell::subscribe(const Caller& caller, std::string event) {
  View* view = find_view(caller.webview);
  if (!view || view->document != caller.document) return;
  for (const auto& s : subscriptions_) {
    if (s.webview == caller.webview && s.document == caller.document && s.event == event) return;
  }
  subscriptions_.push_back({caller.webview, caller.document, std::move(event)});
}

Status GtkShell::emit(std::string_view event, const json& payload) {
  // The payload is encoded twice: once to JSON, then as a string literal holding that JSON, so
  // {"a":1} travels as "{\"a\":1}". This part is the same for all receivers and is built once;
  // only the token differs.
  const std::string script_tail = ", " + js_string(event) + ", " + js_string(dump(payload)) + ");";
  for (const auto& s : subscriptions_) {
    if (s.event != event) continue;
    View* view = find_view(s.webview);
    if (!view || view->document != s.document) continue;
    // The relay drops it too if another document has taken the web view since.
    const std::string script = "globalThis.__qorDeliver(" + js_string(view->token) + script_tail;
    webkit_web_view_evaluate_javascript(view->widget, script.c_str(), -1, kBridgeWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  return {};
}

void GtkShell::quit() {
  // GTK complains if asked to quit with no loop running, as when a window goes before run starts.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Gives the new document its identity. With document 3 replaced by 4, subscriptions made under 3
// are erased, and subscribe refuses a late request that still says 3.
void GtkShell::committed(View& view) {
  const gchar* uri = webkit_web_view_get_uri(view.widget);
  view.url = uri ? uri : "";
  ++view.document;
  view.token = new_token();
  std::erase_if(subscriptions_, [&](const Subscription& s) {
    return s.webview == view.label && s.document != view.document;
  });
  // Only the document just committed receives the token; a call still on its way from the
  // previous one carries the old token and is refused.
  const std::string token = js_string(view.token);
  // The typeof test lets the script succeed whether or not the function is defined yet; the token
  // is left in the global either way.
  const std::string script = "globalThis.__qorToken = " + token +
                             "; if (typeof globalThis.__qorSetToken === 'function') "
                             "globalThis.__qorSetToken(" +
                             token + ");";
  webkit_web_view_evaluate_javascript(view.widget, script.c_str(), -1, kBridgeWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShell::message(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Held before any check, so every path below can answer, including the refusals.
  auto pending = hold(reply, jsc_value_get_context(value));
  bool token_ok = false, name_ok = false, args_ok = false;
  const std::string token =
      jsc_value_is_object(value) ? string_property(value, "token", &token_ok) : std::string();
  const std::string name =
      jsc_value_is_object(value) ? string_property(value, "name", &name_ok) : std::string();
  const std::string args =
      jsc_value_is_object(value) ? string_property(value, "args", &args_ok) : std::string();
  // A message that is not an object leaves all three flags false and ends here. The shape is
  // checked before the token, so a malformed call gets this error even with a valid token.
  if (!name_ok || !args_ok) {
    answer(*pending, fail("invalid call: the name and the arguments must be text"));
    return;
  }
  // The empty test matters before the first commit, when the view has no token: an empty string
  // from the page would otherwise match it.
  if (!token_ok || view.token.empty() || token != view.token) {
    answer(*pending, fail(refusal(name)));
    return;
  }
  if (!handler_) {
    answer(*pending, fail("Command " + utf8::lossy(name) + " not found"));
    return;
  }
  // A snapshot of the page as it was at the call. The document number lets subscribe notice if the
  // page has changed by the time the command gets there.
  const Caller caller{view.window, view.label, view.url, view.document};
  handler_(caller, name, args, [this, pending](Result<json> result) {
    // Immediate commands answer on the main thread: no extra turn of the loop for them.
    if (on_main_thread()) {
      answer(*pending, result);
      return;
    }
    // Shared so that copying the closure does not copy the whole result. The callback also uses
    // this, so the shell must outlive any command still running.
    auto shared = std::make_shared<Result<json>>(std::move(result));
    to_main([pending, shared] { answer(*pending, *shared); });
  });
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  std::optional<std::string_view> body;
  std::string path;
  // Only qor://localhost is the client's own origin; any other host serves nothing.
  if (uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0 && g_uri_get_port(uri) == -1 &&
      g_uri_get_userinfo(uri) == nullptr && options_.asset) {
    // Copied because the URI is released before the content type is chosen from the path. GLib has
    // already percent-decoded it, so "/a%20b.js" arrives as "/a b.js".
    path = g_uri_get_path(uri);
    body = options_.asset(path);
  }
  if (uri) g_uri_unref(uri);

  // g_bytes_new copies the asset, so the callback's storage need not outlive this call. The 9 is
  // the length of "not found".
  GBytes* bytes =
      body ? g_bytes_new(body->data(), body->size()) : g_bytes_new_static("not found", 9);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  if (body) {
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type(path)).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace qor::shell::gtk

namespace qor::shell {

// GTK must be initialised before GtkShell touches WebKit. This form of init returns failure
// instead of ending the process, so the caller can report it. GTK sees a fixed program name, not
// the real command line.
Result<std::unique_ptr<Shell>> create_shell(const ShellOptions& options) {
  int argc = 1;
  char name[] = "qor-desktop";
  char* args[] = {name, nullptr};
  char** argv = args;
  GError* error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    std::string reason;
    if (error) {
      reason = error->message;
      g_error_free(error);
    } else {
      // Failure without a GError means the display could not be opened, so the message is built
      // from DISPLAY, which may be unset.
      const char* display = g_getenv("DISPLAY");
      reason = std::string("cannot open display: ") + (display ? display : "");
    }
    return fail(reason);
  }
  return std::unique_ptr<Shell>(std::make_unique<gtk::GtkShell>(options));
}

}  // namespace qor::shell
