/*
 * Carries out the core's wishes with GTK and WebKitGTK and reports back what the engine and the
 * person do. Calls from the core name a window or web view by label, which is looked up in
 * windows_ or views_; engine signals go the other way into Shell, whose answer often decides what
 * the engine does next. Closing takes several steps: request_close or ask_to_leave asks the page,
 * the page's unload question may come up, and page_agreed_to_close finishes, with closing, asked
 * and leaving on the window as the shared state. GTK work belongs on the main thread, and other
 * threads enter through post.
 */
#include "shell/gtk/gtk_backend.h"

#include <algorithm>
#include <cmath>

#include "shell/gtk/find_bar.h"
#include "shell/gtk/relay.h"
#include "shell/native_rules.h"
#include "shell/new_window_guard.h"

namespace qor::shell::gtk {

namespace {

// Clamped before rounding, so that the result fits an int: -3 gives 0, 12.5 gives 13 and 1e9 gives
// 1000000.
int pixels(double logical) {
  return static_cast<int>(std::lround(std::clamp(logical, 0.0, 1e6)));
}

// Runs on the main thread from any thread, once, later.
void to_main(std::function<void()> fn) {
  // Default priority, so that posted work does not wait behind redrawing as idle work would. The
  // function is freed by the last argument, which GLib also calls when the source is removed
  // before it ran.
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

// Takes references to the reply and its context, because the core may answer long after the signal
// handler has returned. The custom deleter gives them back when the last copy of the pointer goes.
std::shared_ptr<PendingReply> hold(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* held =
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  return std::shared_ptr<PendingReply>(held, [](PendingReply* p) {
    auto release = [p] {
      webkit_script_message_reply_unref(p->reply);
      g_object_unref(p->context);
      delete p;
    };
    // Most replies are answered on the main thread; a later turn of the loop would cost each of
    // them a wake-up.
    if (g_main_context_is_owner(g_main_context_default())) {
      release();
    } else {
      to_main(release);
    }
  });
}

// Empty when the value is not text. As bytes: a NUL inside the text would cut a C string short,
// and a cut name could be another command's name.
std::string string_value(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Empty bytes may come with a null data pointer, which the string's constructor must not be
  // given.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// With a null world the script runs among the page's own; with a named one its variables are out
// of the page's reach. Both kinds run in the top frame only, before the document's own scripts.
void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference.
  webkit_user_script_unref(script);
}

// Closing the main window ends the client; the page is asked first either way.
gboolean on_accel_quit(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer backend) {
  static_cast<GtkBackend*>(backend)->request_close("main");
  return TRUE;
}

gboolean on_accel_close(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer w) {
  auto* window = static_cast<NativeWindowRef*>(w);
  window->backend->request_close(window->label);
  return TRUE;
}

// The question before a page with unsaved work is left: its buttons say what they do, and the one
// that keeps the work has the keyboard, so that Enter keeps it; Esc does too. Leaving answers OK.
GtkWidget* leave_question(GtkWindow* parent, const std::string& title, const std::string& text) {
  // The text is an argument to "%s" and not the format itself, so a percent sign in it stays a
  // percent sign.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // Wide enough for the whole title wherever the desktop draws it.
  gtk_widget_set_size_request(box, 420, -1);
  GtkWidget* leave =
      gtk_dialog_add_button(GTK_DIALOG(box), std::string(kLeaveButton).c_str(), GTK_RESPONSE_OK);
  GtkWidget* stay =
      gtk_dialog_add_button(GTK_DIALOG(box), std::string(kStayButton).c_str(), GTK_RESPONSE_CANCEL);
  // The desktop's own marks: the work is lost one way, kept the other.
  gtk_style_context_add_class(gtk_widget_get_style_context(leave), "destructive-action");
  gtk_style_context_add_class(gtk_widget_get_style_context(stay), "suggested-action");
  // Esc and closing the box send other responses than OK, and the handlers of this box test for OK
  // alone, so everything but the leave button keeps the work.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  gtk_widget_grab_focus(stay);
  return box;
}

// Asks the leave question over `parent` without a nested main loop; `answered` gets true for
// leaving.
void ask(GtkWindow* parent, const std::string& title, const std::string& text,
         std::function<void(bool)> answered) {
  GtkWidget* box = leave_question(parent, title, text);
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
        const bool ok = response == GTK_RESPONSE_OK;
        // A copy, because destroying the box on the next line frees the handler's data and the
        // stored function with it.
        const auto answered = *static_cast<std::function<void(bool)>*>(data);
        gtk_widget_destroy(GTK_WIDGET(box));
        // Runs once the box is gone, as the answer may destroy the parent window.
        answered(ok);
      }),
      new std::function<void(bool)>(std::move(answered)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(box);
}

std::string css_color(Color c) {
  char out[64];
  // Channels run from 0 to 1: 0.5 becomes 127.5 and is rounded to 128. Whole numbers also keep a
  // locale's decimal comma out of the CSS.
  std::snprintf(out, sizeof out, "rgb(%d,%d,%d)", static_cast<int>(std::lround(c.red * 255)),
                static_cast<int>(std::lround(c.green * 255)),
                static_cast<int>(std::lround(c.blue * 255)));
  return out;
}

// The window's own background: what shows before its web view first paints.
void paint_window(NativeWindowRef& window, Color color) {
  const std::string css = "window { background-color: " + css_color(color) + "; }";
  // Loading replaces what the provider held before, so the window has one background rule however
  // often its colour changes.
  gtk_css_provider_load_from_data(window.background.get(), css.c_str(), -1, nullptr);
}

gboolean on_accel_fullscreen(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // The state is read from the window itself, so the key also undoes a full screen that the
  // desktop set. A window that is not realised yet has no GdkWindow and is sent to full screen.
  // The window arrives as the accelerator group's object, which is why the closure needs no data.
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
    gtk_window_unfullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
  return TRUE;
}

// The overlay asks this for the place of each widget laid over the page. Web views get their
// stored bounds; for others, such as the find field or the status label, FALSE leaves the place to
// their alignment and margins.
gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* at, gpointer self) {
  for (const auto& [label, v] : static_cast<GtkBackend*>(self)->views()) {
    if (GTK_WIDGET(v->widget) != child) continue;
    const Rect& b = v->bounds;
    *at = GdkRectangle{pixels(b.x), pixels(b.y), pixels(b.w), pixels(b.h)};
    return TRUE;
  }
  return FALSE;
}

Status no_view(std::string_view label) {
  return fail("no web view with label " + std::string(label));
}

// Runs `act` on the web view's widget, or says that there is no such web view.
template <class Act>
Status with_widget(GtkBackend& backend, std::string_view webview, Act&& act) {
  // Looked up anew on each call, since the view may have been closed in the meantime. Success
  // means that the view was there; what `act` brought about is not checked.
  NativeWebView* view = backend.find(webview);
  if (!view) return no_view(webview);
  act(view->widget);
  return {};
}

Status no_window(std::string_view label) {
  return fail("no window with label " + std::string(label));
}

GdkRGBA rgba(Color c) {
  return GdkRGBA{c.red, c.green, c.blue, 1};
}

LoadError load_error(const GError* error) {
  if (!error) return {LoadError::Other, ""};
  // The error domain is passed as its name, because the number behind a GQuark is handed out at
  // run time and differs between runs.
  return webkitgtk_load_error(g_quark_to_string(error->domain), error->code, error->message);
}

// The schemes WebKitGTK loads itself, and the client's own.
bool engine_shows(const gchar* uri) {
  // The peeked scheme comes back in lower case, so "HTTPS:" matches the list too; an address
  // without a valid scheme gives null.
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (!scheme) return false;
  for (const char* shown : {"http", "https", "qor", "about", "data", "blob", "file"}) {
    if (g_str_equal(scheme, shown)) return true;
  }
  return false;
}

// A link clicked with the middle button, or with Control or Shift held, asks for a new window,
// as in a browser.
bool asks_new_window(WebKitNavigationAction* action) {
  // Only a clicked link counts: a form sent or a page reloaded with Control held stays in its own
  // view.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return false;
  }
  return webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE ||
         (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

const gchar* address_of(WebKitNavigationAction* action) {
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// The action is a template argument because a closure carries one data pointer, and that is taken
// by the backend.
template <Action A>
gboolean on_accel_action(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer backend) {
  static_cast<GtkBackend*>(backend)->shell().action(A);
  return TRUE;
}

// The mouse's back and forward buttons (X buttons 8 and 9) take the same path as Alt+Left/Right;
// taken before the engine, which would otherwise step the web view's history behind the core.
gboolean on_history_button(GtkWidget*, GdkEventButton* event, gpointer backend) {
  // GDK sends a double-press event on top of the second plain press. Only plain presses are taken,
  // so two presses make two steps.
  if (event->type != GDK_BUTTON_PRESS || (event->button != 8 && event->button != 9)) return FALSE;
  static_cast<GtkBackend*>(backend)->shell().action(event->button == 8 ? Action::Back
                                                                       : Action::Forward);
  return TRUE;
}

// Only the normal frame is kept: a maximised or full-screen window goes back to it.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer w) {
  auto* window = static_cast<NativeWindowRef*>(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const auto shown = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  // Looks at both the recorded flags and GDK's present state, since a configure event can arrive
  // before the window-state event that belongs to it. Otherwise the size of the whole screen would
  // be stored as the normal frame.
  if (window->state.maximized || window->state.fullscreen ||
      (shown & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
    return FALSE;
  }
  int x = 0, y = 0, width = 0, height = 0;
  // These two calls are the counterparts of gtk_window_move and gtk_window_set_default_size in
  // watch_state, so a stored frame can be handed back as it was read.
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  window->state.frame = Rect{double(x), double(y), double(width), double(height)};
  // FALSE passes the event on to GTK, which needs it for its own layout.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer w) {
  auto* window = static_cast<NativeWindowRef*>(w);
  window->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// A page's alert, confirm or prompt, titled with the product's name rather than the page's
// address, answered without a nested main loop.
gboolean on_script_dialog(WebKitWebView* widget, WebKitScriptDialog* dialog, gpointer v) {
  auto* view = static_cast<NativeWebView*>(v);
  GtkBackend* backend = view->backend;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(widget));
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  NativeWindowRef* window = backend->window(view->window);
  // An unload question belongs to a close only while request_close or ask_to_leave has set the
  // flag. Without it the page is being left by a navigation, and the plain question is asked.
  const bool closing =
      type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && window && window->closing;
  // Closing also names the downloads it would cut short.
  const std::string text = type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM
                               ? webkit_script_dialog_get_message(dialog)
                           : closing ? *backend->shell().close_question(true)
                                     : "要离开此页面吗？";
  // The topmost ancestor of a widget outside a window is no window; the box then opens without a
  // parent.
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* box = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM
                       ? leave_question(parent, backend->product_name(), text)
                       : gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                                question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                                question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                                "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), backend->product_name().c_str());
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    // Enter in the text field then presses the default button, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
  }
  // Enter answers a page's own question yes, as in a browser.
  if (type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  }
  // Carries the dialog past the return of the signal handler. The reference taken on it tells
  // WebKit that the answer comes later.
  struct Pending {
    WebKitScriptDialog* dialog;
    GtkWidget* entry;
    GtkBackend* backend;
    std::string window;  // closing it, when not empty
  };
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        const bool ok = response == GTK_RESPONSE_OK;
        const auto type = webkit_script_dialog_get_dialog_type(p->dialog);
        // Confirm and the unload question share a yes-or-no answer. An alert needs none, and a
        // prompt that is not answered with OK gets no text, which the page sees as null.
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
            type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
          // Looked up by label, because the window may have gone while the box was open. The name
          // is empty when no close is under way, and then the window's flags are left alone.
          if (NativeWindowRef* w = p->window.empty() ? nullptr : p->backend->window(p->window)) {
            // Staying ends this close; leaving needs no second question.
            w->closing = ok;
            w->asked = ok;
            // Leaving is heard when the page lets itself be closed; staying is heard here.
            if (!ok && w->leaving) std::exchange(w->leaving, nullptr)(false);
          }
          webkit_script_dialog_confirm_set_confirmed(p->dialog, ok);
        } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok) {
          webkit_script_dialog_prompt_set_text(p->dialog, gtk_entry_get_text(GTK_ENTRY(p->entry)));
        }
        gtk_widget_destroy(GTK_WIDGET(box));
      }),
      new Pending{webkit_script_dialog_ref(dialog), entry, backend,
                  closing ? view->window : std::string()},
      [](gpointer data, GClosure*) {
        auto* p = static_cast<Pending*>(data);
        // The page's script waits until the dialog is closed. Doing that where the data is freed
        // puts it after the answer has been set, and covers a box destroyed without any answer,
        // for instance together with its parent.
        webkit_script_dialog_close(p->dialog);
        webkit_script_dialog_unref(p->dialog);
        delete p;
      },
      GConnectFlags(0));
  gtk_widget_show_all(box);
  // TRUE keeps WebKit from showing a dialog of its own.
  return TRUE;
}

}  // namespace

GtkBackend::GtkBackend(Shell& shell, const ShellOptions& options)
    : shell_(shell),
      product_name_(options.product_name),
      notifications_(std::make_unique<Notifications>(*this)) {
  // Explicit directories: left to itself the web view names them after the binary, and a renamed
  // binary would lose the workspace's login and the zoom.
  gchar* data = g_build_filename(g_get_user_data_dir(), options.storage_name.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), options.storage_name.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr);
  storage_ = data;
#ifdef QOR_TEST_HOOKS
  page_notifications_ = g_getenv("QOR_TEST_PAGE_NOTIFICATIONS") != nullptr;
#endif
  context_.reset(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  notifications_->grant(context_.get(), options.notifying_origins);

  gchar* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
  // Without a file the engine keeps cookies in memory only, and a login would end with the
  // process.
  webkit_cookie_manager_set_persistent_storage(
      webkit_web_context_get_cookie_manager(context_.get()), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(data);
  g_free(cache);

  webkit_web_context_register_uri_scheme(
      context_.get(), "qor",
      [](WebKitURISchemeRequest* request, gpointer self) {
        const Page page = static_cast<GtkBackend*>(self)->shell().page(
            webkit_uri_scheme_request_get_uri(request));
        // The bytes are a copy of the body, so the engine can go on reading the stream after
        // `page` has gone out of scope.
        GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
        // A response without a status counts as a success, so only others have to be set.
        if (page.status != 200) {
          webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
        }
        webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      this, nullptr);
  // Pages of the client's own scheme are then treated like https ones and not as insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_.get()), "qor");

  // Connected on the context, which reports downloads from any of its web views, so the views need
  // no handler of their own for this.
  g_signal_connect(context_.get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     static_cast<GtkBackend*>(self)->download_started(download);
                   }),
                   this);

  // The monitor is shared by the whole process and can outlive the backend, which is why the
  // destructor disconnects this handler.
  network_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
  g_signal_connect(network_, "network-changed",
                   G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                     static_cast<GtkBackend*>(self)->shell().network_changed(available);
                   }),
                   this);
}

GtkBackend::~GtkBackend() {
  g_signal_handlers_disconnect_by_data(network_, this);
  g_object_unref(network_);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  // A pending timer holds the backend's address and would fire after the backend is gone. Removing
  // the source frees its function as well.
  for (const auto& [id, source] : timers_) g_source_remove(source);
  for (auto& [label, window] : windows_) {
    // The handlers go first: window_destroyed would otherwise erase from windows_ while this loop
    // is walking it.
    g_signal_handlers_disconnect_by_data(window->widget, window.get());
    gtk_widget_destroy(window->widget);
  }
}

void GtkBackend::post(std::function<void()> fn) {
  to_main(std::move(fn));
}

Status GtkBackend::run(std::function<void()> ready) {
  // The idle call reaches `ready` by address; gtk_main below keeps this frame, and so the
  // function, alive until it has run.
  g_idle_add(
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &ready);
#ifdef QOR_TEST_HOOKS
  start_test_driver(*this);
#endif
  gtk_main();
  return {};
}

// Reports the windows, cancels the downloads and leaves the main loop. The download list is
// emptied before the first cancel, because a cancel may report the end from within, and the
// handler for that erases from the same list.
void GtkBackend::quit() {
  // The windows still open are left as they are; they are where they will be next time.
  for (auto& [label, window] : windows_) report_state(*window);
  // Downloads end with the client; the core has removed what they left.
  for (auto& download : std::exchange(downloads_, {})) webkit_download_cancel(download.get());
  notifications_->end();
  // The core may quit before run has entered the main loop, and then there is no loop to leave.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Builds a web view with its handlers and enters it in views_, which owns it. The caller still has
// to set `window`, put the widget into a container and load the address. If the bridge cannot be
// registered, nothing has been entered.
Result<NativeWebView*> GtkBackend::make_view(const NativeView& wanted) {
  auto view = std::make_unique<NativeWebView>();
  view->backend = this;
  view->label = wanted.label;
  view->content.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* content = view->content.get();

  // Connected before the handler is registered, so that no message can arrive unheard in between.
  // The detail after "::" has to be the name that kMessageHandler holds.
  g_signal_connect(content, "script-message-with-reply-received::qor",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer v) -> gboolean {
                     auto* view = static_cast<NativeWebView*>(v);
                     view->backend->message(*view, value, reply);
                     return TRUE;
                   }),
                   view.get());
  // Registering in the relay's world keeps the message handler out of sight of the page's own
  // scripts.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, kBridgeWorld)) {
    return fail("the command bridge could not be registered");
  }
  add_script(content, kRelayScript, kBridgeWorld);
  add_script(content, kNewWindowGuard, kBridgeWorld);
  // Unlike the two above, these scripts run in the page's own world, where the page sees what they
  // define.
  for (const auto& script : wanted.scripts) add_script(content, script.c_str(), nullptr);

  // The context and the content manager can be given only at construction, hence the properties
  // here.
  view->widget = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content, nullptr));
  const GdkRGBA background = rgba(wanted.background);
  webkit_web_view_set_background_color(view->widget, &background);
  g_signal_connect(view->widget, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* widget, WebKitLoadEvent event, gpointer v) {
                     auto* view = static_cast<NativeWebView*>(v);
                     const gchar* uri = webkit_web_view_get_uri(widget);
                     // Redirects are not passed on; the core learns the address they led to at the
                     // commit.
                     if (event == WEBKIT_LOAD_STARTED) {
                       view->backend->shell().load_started(view->label, uri ? uri : "");
                     } else if (event == WEBKIT_LOAD_COMMITTED) {
                       // A commit puts a new document in the view, so the former page's
                       // notifications go before the core hears of the new one.
                       view->backend->notifications().drop(view->label);
                       view->backend->shell().committed(view->label, uri ? uri : "");
                     } else if (event == WEBKIT_LOAD_FINISHED) {
                       // After the page's load event, or after a failure.
                       view->backend->shell().load_finished(view->label);
                     }
                   }),
                   view.get());
  g_signal_connect(view->widget, "notify::estimated-load-progress",
                   G_CALLBACK(+[](WebKitWebView* widget, GParamSpec*, gpointer v) {
                     auto* view = static_cast<NativeWebView*>(v);
                     view->backend->shell().load_progress(
                         view->label, webkit_web_view_get_estimated_load_progress(widget));
                   }),
                   view.get());
  // Handled here, the engine shows no error page of its own.
  g_signal_connect(view->widget, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer v) -> gboolean {
                     auto* view = static_cast<NativeWebView*>(v);
                     return view->backend->shell().load_failed(view->label, uri ? uri : "",
                                                               load_error(error));
                   }),
                   view.get());
  // No page ever gets a second web view: the core decides what a new window becomes, and only
  // the engine knows whether the person asked for it.
  g_signal_connect(
      view->widget, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer v) -> GtkWidget* {
        auto* view = static_cast<NativeWebView*>(v);
        view->backend->shell().new_window_requested(
            view->label, address_of(action), webkit_navigation_action_is_user_gesture(action));
        // Null tells WebKit that no view was made for the request.
        return nullptr;
      }),
      view.get());
  // TRUE means that the decision was made here. FALSE leaves it to WebKit, which by default lets
  // the navigation or the response go ahead.
  g_signal_connect(
      view->widget, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer v) -> gboolean {
        auto* view = static_cast<NativeWebView*>(v);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
            type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
          WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          const gchar* uri = address_of(action);
          const bool by_person = webkit_navigation_action_is_user_gesture(action);
          Shell& shell = view->backend->shell();
          // A link clicked with Control held arrives as an ordinary navigation, so it is
          // recognised by its button and modifiers. In both cases the core gets the address, and
          // the page shown stays where it is.
          if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || asks_new_window(action)) {
            shell.new_window_requested(view->label, uri, by_person);
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
          // The core is told whether this is a redirect, whether the person caused it and whether
          // the engine can load the scheme; a false answer stops the navigation before anything is
          // fetched.
          if (!shell.may_navigate(view->label, uri,
                                  {static_cast<bool>(webkit_navigation_action_is_redirect(action)),
                                   by_person, engine_shows(uri)})) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
          return FALSE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
          auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
          // Frames inside the page come through here as well. They are left alone, so that a 404
          // in one of them is not taken for the page's own status.
          const bool main_resource =
              webkit_response_policy_decision_is_main_frame_main_resource(response);
          WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
          const gchar* uri = webkit_uri_response_get_uri(answer);
          // The core sees the status before the content is shown. When it answers true, the
          // response is dropped and the core decides what happens next.
          if (main_resource && view->backend->shell().http_status(
                                   view->label, uri ? uri : "",
                                   static_cast<int>(webkit_uri_response_get_status_code(answer)))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
          // What the web view cannot show is saved rather than fetched and dropped.
          if (main_resource && !webkit_response_policy_decision_is_mime_type_supported(response)) {
            // Leads to the context's download-started signal and from there to download_started.
            webkit_policy_decision_download(decision);
            return TRUE;
          }
        }
        return FALSE;
      }),
      view.get());
  g_signal_connect(view->widget, "script-dialog", G_CALLBACK(on_script_dialog), view.get());
  // The page let itself be closed.
  g_signal_connect(view->widget, "close", G_CALLBACK(+[](WebKitWebView*, gpointer v) {
                     auto* view = static_cast<NativeWebView*>(v);
                     view->backend->page_agreed_to_close(*view);
                   }),
                   view.get());
  g_signal_connect(
      view->widget, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer v) {
        auto* view = static_cast<NativeWebView*>(v);
        // Done at once, as the page that would have heard a click on them no longer runs.
        view->backend->notifications().drop(view->label);
        // Later, so that the engine has finished with the dead process first.
        view->backend->post([backend = view->backend, label = view->label, reason] {
          // Works with the label and not the view, which may have been closed by the time the
          // posted call runs.
          backend->shell().page_process_gone(label,
                                             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                 ? "exceeded the memory limit"
                                                 : "terminated");
        });
      }),
      view.get());
  g_signal_connect(view->widget, "button-press-event", G_CALLBACK(on_history_button), this);
  notifications_->watch(*view);
  NativeWebView* out = view.get();
  // The map takes over the pointer, not the object, so the address given to the signal handlers
  // stays valid.
  views_.emplace(wanted.label, std::move(view));
  return out;
}

// Makes the web view first, since only that can fail, then builds the window around it, enters it
// in windows_, and starts loading last.
Status GtkBackend::create_window(const NativeWindow& wanted) {
  auto made = make_view(wanted.view);
  if (!made) return fail(made.error());
  NativeWebView* view = *made;
  // request_close, ask_to_leave and the find field look for the page under the window's own label,
  // so the main view has to carry that label as well.
  view->window = wanted.label;

  auto window = std::make_unique<NativeWindowRef>();
  window->backend = this;
  window->label = wanted.label;
  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window->widget);
  gtk_window_set_title(gw, wanted.title.c_str());
  // Only a window without a remembered placement gets the default size and the centre; otherwise
  // watch_state applies the placement.
  if (!wanted.placement) {
    gtk_window_set_default_size(gw, pixels(wanted.inner_size.width),
                                pixels(wanted.inner_size.height));
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  }
  watch_state(*window, wanted.placement);
  // The window carries the first page's background from the start: no light frame before the web
  // view paints.
  window->background.reset(gtk_css_provider_new());
  gtk_style_context_add_provider(gtk_widget_get_style_context(window->widget),
                                 GTK_STYLE_PROVIDER(window->background.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  paint_window(*window, wanted.view.background);
  g_signal_connect(window->widget, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer w) -> gboolean {
                     auto* window = static_cast<NativeWindowRef*>(w);
                     window->backend->request_close(window->label);
                     // TRUE stops GTK from destroying the window right away; request_close does
                     // that once the page has agreed.
                     return TRUE;
                   }),
                   window.get());

  window->overlay = gtk_overlay_new();
  // The content's size request is the window's minimum inner size.
  gtk_widget_set_size_request(window->overlay, pixels(wanted.min_size.width),
                              pixels(wanted.min_size.height));
  g_signal_connect(window->overlay, "get-child-position", G_CALLBACK(on_child_position), this);
  // The page is the overlay's main child and fills it. Panels, notices and the find field are laid
  // over it.
  gtk_container_add(GTK_CONTAINER(window->overlay), GTK_WIDGET(view->widget));
  gtk_container_add(GTK_CONTAINER(window->widget), window->overlay);

  // The desktop's usual keys stand in for a menu bar, which would take room from the workspace.
  GtkAccelGroup* keys = gtk_accel_group_new();
  // GtkWindow tries its accelerators before it offers a key to the focused widget, so a page does
  // not get to see the ones that are handled here.
  gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_accel_quit), this, nullptr));
  gtk_accel_group_connect(keys, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_accel_close), window.get(), nullptr));
  gtk_accel_group_connect(keys, GDK_KEY_F11, GdkModifierType(0), GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_accel_fullscreen), nullptr, nullptr));
  gtk_accel_group_connect(
      keys, GDK_KEY_comma, GDK_CONTROL_MASK, GtkAccelFlags(0),
      g_cclosure_new(G_CALLBACK(on_accel_action<Action::Settings>), this, nullptr));
  gtk_accel_group_connect(
      keys, GDK_KEY_F5, GdkModifierType(0), GtkAccelFlags(0),
      g_cclosure_new(G_CALLBACK(on_accel_action<Action::Reload>), this, nullptr));
  gtk_accel_group_connect(
      keys, GDK_KEY_r, GDK_CONTROL_MASK, GtkAccelFlags(0),
      g_cclosure_new(G_CALLBACK(on_accel_action<Action::Reload>), this, nullptr));
  gtk_accel_group_connect(keys, GDK_KEY_Left, GDK_MOD1_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_accel_action<Action::Back>), this, nullptr));
  gtk_accel_group_connect(
      keys, GDK_KEY_Right, GDK_MOD1_MASK, GtkAccelFlags(0),
      g_cclosure_new(G_CALLBACK(on_accel_action<Action::Forward>), this, nullptr));
  // F6, as browsers move between the page and their bars: the keyboard to the update offer.
  gtk_accel_group_connect(
      keys, GDK_KEY_F6, GdkModifierType(0), GtkAccelFlags(0),
      g_cclosure_new(
          G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer w) -> gboolean {
            // The result decides whether F6 is used up: on false the key goes on to the page.
            return focus_offer_bar(static_cast<NativeWindowRef*>(w)->offer);
          }),
          window.get(), nullptr));
  gtk_window_add_accel_group(gw, keys);
  // The window keeps the group alive.
  g_object_unref(keys);
  // Not among the keys above: the page has Ctrl+F first.
  watch_find_key(*window);

  if (!wanted.icon_png.empty()) {
    // The stream reads the bytes where they are, without copying them; it is released before
    // `wanted` can go.
    GInputStream* png = g_memory_input_stream_new_from_data(wanted.icon_png.data(),
                                                            wanted.icon_png.size(), nullptr);
    // An image that cannot be decoded is passed over, and the window opens without an icon.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(png, nullptr, nullptr)) {
      gtk_window_set_icon(gw, icon);
      g_object_unref(icon);
    }
    g_object_unref(png);
  }

  // However the widget comes to be destroyed, by the person, the core or a page that agreed, the
  // maps are tidied from here.
  g_signal_connect(window->widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer w) {
                     auto* window = static_cast<NativeWindowRef*>(w);
                     window->backend->window_destroyed(*window);
                   }),
                   window.get());
  // Taken out beforehand, as `window` is null after the move on the next line.
  GtkWidget* widget = window->widget;
  windows_.emplace(wanted.label, std::move(window));
  // Loading starts once both the view and the window are in the maps, because its signals reach
  // the core, and the core answers by label.
  webkit_web_view_load_uri(view->widget, wanted.view.url.c_str());
  gtk_widget_show_all(widget);
  gtk_window_present(gw);
  gtk_widget_grab_focus(GTK_WIDGET(view->widget));
  return {};
}

void GtkBackend::watch_state(NativeWindowRef& window, const std::optional<WindowState>& placement) {
  GtkWindow* gw = GTK_WINDOW(window.widget);
  if (placement) {
    // Taken over whole, so that a window that stays maximised until it is closed still reports the
    // normal frame it was given.
    window.state = *placement;
    const Rect& f = placement->frame;
    gtk_window_set_default_size(gw, pixels(f.w), pixels(f.h));
    // Rounded without pixels(), which would clamp at 0: on a monitor to the left of the first one,
    // a window at x = -1200 has to stay there.
    gtk_window_move(gw, static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(f.y)));
    // The normal size and place are set first, so that the window has them to return to when it is
    // no longer maximised or full-screen.
    if (placement->maximized) gtk_window_maximize(gw);
    if (placement->fullscreen) gtk_window_fullscreen(gw);
  }
  g_signal_connect(window.widget, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(window.widget, "window-state-event", G_CALLBACK(on_window_state), &window);
}

void GtkBackend::report_state(NativeWindowRef& window) {
  // A window closed before it was ever laid out has nothing to tell.
  if (window.state.frame.w <= 0 || window.state.frame.h <= 0) return;
  shell_.window_left(window.label, window.state);
}

void GtkBackend::window_destroyed(NativeWindowRef& window) {
  report_state(window);
  // Copied, because `window` and its label are freed by the erase below, while the core still has
  // to be told the label.
  const std::string label = window.label;
  std::erase_if(views_, [&](const auto& entry) {
    NativeWebView& view = *entry.second;
    // A window can hold several views, its page and the panels added to it; all that name this
    // window go together.
    if (view.window != label) return false;
    notifications_->drop(view.label);
    // Widgets can still send signals while they are torn down, and those must not reach a view
    // that has been freed.
    g_signal_handlers_disconnect_by_data(view.widget, &view);
    g_signal_handlers_disconnect_by_data(view.content.get(), &view);
    return true;
  });
  windows_.erase(label);
  // Told last, when neither map knows the window any more, so that the core does not find it if it
  // asks.
  shell_.window_closed(label);
}

NativeWindowRef* GtkBackend::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Starts a close rather than carrying it out. The page may run its unload handlers: if it agrees,
// WebKit's "close" signal leads to page_agreed_to_close; if the person chooses to stay, the script
// dialog clears the flag again. A window without a page of its own is destroyed directly.
void GtkBackend::request_close(std::string_view label) {
  NativeWindowRef* w = window(label);
  NativeWebView* view = find(label);
  if (!w) return;
  // Asked twice while the page has not answered (a page that hangs): the person means it.
  if (!view || w->closing) {
    gtk_widget_destroy(w->widget);
    return;
  }
  w->closing = true;
  // Each attempt begins unasked, since an answer to an earlier question does not count for this
  // one.
  w->asked = false;
  webkit_web_view_try_close(view->widget);
}

// Takes up where request_close or ask_to_leave stopped. Depending on `leaving`, the window is
// either kept and the waiting function answered, or destroyed, in both cases after the core's own
// question if there is one.
void GtkBackend::page_agreed_to_close(NativeWebView& view) {
  NativeWindowRef* w = window(view.window);
  // Only a close the person asked for: a page's own window.close() never ends the client.
  if (!w || view.label != view.window || !w->closing) return;
  // When the page's unload question was shown, it already carried the core's text about downloads,
  // and asked is true; a second question is then left out.
  const auto question = w->asked ? std::nullopt : shell_.close_question(false);
  if (w->leaving) {
    // Not a close: the window stays, and whoever asked hears the answer.
    w->closing = false;
    // Taken off the window before it is called, because the function may begin another close or
    // leave on the same window.
    auto done = std::exchange(w->leaving, nullptr);
    if (!question) {
      done(true);
      return;
    }
    ask(GTK_WINDOW(w->widget), product_name_, *question, std::move(done));
    return;
  }
  if (!question) {
    gtk_widget_destroy(w->widget);
    return;
  }
  // The window can disappear while the question is open, so the answer finds it again by label.
  // Until then closing stays true.
  ask(GTK_WINDOW(w->widget), product_name_, *question, [this, label = w->label](bool ok) {
    NativeWindowRef* w = window(label);
    if (!w) return;
    // Someone who stays has ended this attempt; the next request asks the page again.
    w->closing = false;
    if (ok) gtk_widget_destroy(w->widget);
  });
}

// Uses the closing steps to ask the page without closing anything: a function in `leaving` marks
// that the window is to stay. `done` gets true for leaving and false for staying, and also false
// when there is no such window or page.
void GtkBackend::ask_to_leave(std::string_view label, std::function<void(bool leave)> done) {
  NativeWindowRef* w = window(label);
  NativeWebView* view = find(label);
  if (!w || !view) {
    done(false);
    return;
  }
  // Asked again while the page has not answered (a page that hangs): the person means it.
  if (w->leaving) {
    // The function of the earlier call is dropped and this call's is answered instead. With
    // closing cleared too, a late agreement from the page is ignored by page_agreed_to_close.
    w->leaving = nullptr;
    w->closing = false;
    done(true);
    return;
  }
  // A close already asking has the question; this one does not add a second.
  if (w->closing) {
    done(false);
    return;
  }
  w->closing = true;
  w->asked = false;
  w->leaving = std::move(done);
  webkit_web_view_try_close(view->widget);
}

Status GtkBackend::show_offer(std::string_view label, const OfferView& offer) {
  NativeWindowRef* w = window(label);
  if (!w) return no_window(label);
  // The label is copied into the function, since the caller's text may be gone by the time a
  // button is pressed.
  w->offer.chosen = [this, name = std::string(label)](OfferChoice choice) {
    shell_.offer_chosen(name, choice);
  };
  show_offer_bar(w->offer, w->overlay, offer);
  return {};
}

void GtkBackend::hide_offer(std::string_view label) {
  if (NativeWindowRef* w = window(label)) hide_offer_bar(w->offer);
}

Status GtkBackend::close_window(std::string_view window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return fail("no window with label " + std::string(window));
  // Does not ask the page, unlike request_close. The "destroy" handler does the rest, after which
  // the iterator is no longer valid.
  gtk_widget_destroy(it->second->widget);
  return {};
}

NativeWebView* GtkBackend::find(std::string_view webview) {
  auto it = views_.find(webview);
  return it == views_.end() ? nullptr : it->second.get();
}

Status GtkBackend::add_webview(std::string_view window, const NativeView& wanted,
                               const Rect& bounds) {
  auto w = windows_.find(window);
  if (w == windows_.end()) return fail("no window with label " + std::string(window));
  auto made = make_view(wanted);
  if (!made) return fail(made.error());
  NativeWebView* view = *made;
  view->window = std::string(window);
  // Stored before the widget joins the overlay, as on_child_position reads the bounds at the next
  // layout.
  view->bounds = bounds;
  notifications_->never_notify(*view);
  gtk_overlay_add_overlay(GTK_OVERLAY(w->second->overlay), GTK_WIDGET(view->widget));
  // A page's panel never covers the client's own offer.
  if (GtkWidget* offer = w->second->offer.box) {
    // The last overlay child is drawn on top, and -1 moves the offer there, past the panel just
    // added.
    gtk_overlay_reorder_overlay(GTK_OVERLAY(w->second->overlay), offer, -1);
  }
  webkit_web_view_load_uri(view->widget, wanted.url.c_str());
  gtk_widget_show(GTK_WIDGET(view->widget));
  return {};
}

Status GtkBackend::set_bounds(std::string_view webview, const Rect& bounds) {
  NativeWebView* view = find(webview);
  if (!view) return no_view(webview);
  view->bounds = bounds;
  // Makes the overlay lay its children out again, and on_child_position then hands over the new
  // bounds.
  gtk_widget_queue_resize(GTK_WIDGET(view->widget));
  return {};
}

Status GtkBackend::close_webview(std::string_view webview) {
  NativeWebView* view = find(webview);
  if (!view) return no_view(webview);
  // Fetched first, because erasing frees the view. The overlay still holds the widget until it is
  // destroyed at the end, when the label can no longer be found.
  GtkWidget* widget = GTK_WIDGET(view->widget);
  notifications_->drop(webview);
  g_signal_handlers_disconnect_by_data(view->widget, view);
  g_signal_handlers_disconnect_by_data(view->content.get(), view);
  views_.erase(views_.find(webview));
  gtk_widget_destroy(widget);
  return {};
}

Status GtkBackend::eval(std::string_view webview, std::string_view script) {
  return with_widget(*this, webview, [&](WebKitWebView* w) {
    // A null world is the page's own, where its variables are within reach. No callback is given,
    // so neither a result nor a script error comes back. The length is passed because the text
    // need not end in a NUL.
    webkit_web_view_evaluate_javascript(w, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

Status GtkBackend::eval_in_relay(std::string_view webview, std::string_view script) {
  return with_widget(*this, webview, [&](WebKitWebView* w) {
    // Differs from eval in the world alone: the script sees the same document, but not the page's
    // variables, nor the page the script's.
    webkit_web_view_evaluate_javascript(w, script.data(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  });
}

std::optional<Monitor> GtkBackend::primary_monitor() const {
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
  const double scale = gdk_monitor_get_scale_factor(monitor);
  // GDK measures in logical units: an area of 1920 by 1080 at scale 2 is handed on as 3840 by
  // 2160.
  return Monitor{area.width * scale, area.height * scale, scale};
}

// The window manager's frame is known only once a window is shown; it keeps a window within the
// work area itself when the window's minimum size lets it.
std::vector<WorkArea> GtkBackend::work_areas() const {
  std::vector<WorkArea> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    // Leaves out the desktop's panels, and stays in logical units, unlike the size that
    // primary_monitor gives.
    gdk_monitor_get_workarea(monitor, &area);
    // As primary_monitor: without a RandR primary output (Xvfb) the first monitor stands in.
    out.push_back({Rect{double(area.x), double(area.y), double(area.width), double(area.height)},
                   Size{}, primary ? monitor == primary : i == 0});
  }
  return out;
}

Status GtkBackend::load(std::string_view webview, std::string_view url) {
  return with_widget(*this, webview, [&](WebKitWebView* w) {
    // A string_view need not end in a NUL as the C call requires; the copy lives until the call
    // has returned.
    webkit_web_view_load_uri(w, std::string(url).c_str());
  });
}

Status GtkBackend::reload(std::string_view webview) {
  return with_widget(*this, webview, webkit_web_view_reload);
}

Status GtkBackend::stop(std::string_view webview) {
  return with_widget(*this, webview, webkit_web_view_stop_loading);
}

Status GtkBackend::go_back(std::string_view webview) {
  return step(webview, webkit_web_view_can_go_back, webkit_web_view_go_back, "back");
}

Status GtkBackend::go_forward(std::string_view webview) {
  return step(webview, webkit_web_view_can_go_forward, webkit_web_view_go_forward, "forward");
}

// Fails when there is nowhere to go, so that the core does not wait for a navigation.
Status GtkBackend::step(std::string_view webview, gboolean (*can)(WebKitWebView*),
                        void (*go)(WebKitWebView*), std::string_view way) {
  NativeWebView* view = find(webview);
  if (!view) return no_view(webview);
  if (!can(view->widget)) return fail("nothing to go " + std::string(way) + " to");
  go(view->widget);
  return {};
}

Status GtkBackend::set_background(std::string_view webview, Color color) {
  NativeWebView* view = find(webview);
  if (!view) return no_view(webview);
  const GdkRGBA background = rgba(color);
  // The engine passes a colour on only when it differs from the last one it was given, and a page
  // back from the back-forward cache keeps the colour it was left with (the client's dark, when
  // the failure page or the settings page followed it): a step aside first makes the engine tell
  // the page shown now.
  GdkRGBA aside = background;
  // One step of an 8-bit channel, taken towards the middle so that the value stays between 0 and
  // 1: 1.0 goes down to 254/255, 0.0 goes up to 1/255.
  aside.red += aside.red > 0.5 ? -1 / 255.0 : 1 / 255.0;
  webkit_web_view_set_background_color(view->widget, &aside);
  webkit_web_view_set_background_color(view->widget, &background);
  // Only the window's main view colours the window behind it; a panel's background leaves it
  // alone.
  if (NativeWindowRef* w = view->label == view->window ? window(view->window) : nullptr) {
    paint_window(*w, color);
  }
  return {};
}

// None when the view is unknown or has no earlier page; an entry without an address gives an empty
// string.
std::optional<std::string> GtkBackend::back_address(std::string_view webview) {
  NativeWebView* view = find(webview);
  if (!view) return std::nullopt;
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view->widget));
  if (!item) return std::nullopt;
  const gchar* uri = webkit_back_forward_list_item_get_uri(item);
  return std::string(uri ? uri : "");
}

Status GtkBackend::present(std::string_view window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return no_window(window);
  gtk_window_present(GTK_WINDOW(it->second->widget));
  return {};
}

namespace {

// A dark label over the window's content, hidden until it has something to say.
GtkWidget* overlay_label(GtkAlign valign) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, valign);
  gtk_widget_set_margin_bottom(label, 24);
  gtk_widget_set_margin_top(label, 24);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      "label { background: rgba(23,26,33,0.94); color: #e6e8ee; padding: 10px 18px; "
      "border-radius: 8px; }",
      -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider.
  g_object_unref(css);
  return label;
}

}  // namespace

Status GtkBackend::show_notice(std::string_view window, std::string_view text,
                               std::function<void()> clicked) {
  NativeWindowRef* w = this->window(window);
  if (!w) return no_window(window);
  // Qualified to reach the free function, as the plain name would mean this method.
  gtk::show_notice(w->notice, w->overlay, text, std::move(clicked));
  return {};
}

Status GtkBackend::show_lasting_notice(std::string_view window, std::string_view text,
                                       std::string_view button, std::function<void()> pressed) {
  NativeWindowRef* w = this->window(window);
  if (!w) return no_window(window);
  gtk::show_lasting_notice(w->notice, w->overlay, text, button, std::move(pressed));
  return {};
}

Status GtkBackend::set_status(std::string_view window, std::string_view text) {
  NativeWindowRef* w = this->window(window);
  if (!w) return no_window(window);
  // Made on first use and then kept; an empty text hides the label instead of removing it.
  if (!w->status) {
    w->status = overlay_label(GTK_ALIGN_START);
    gtk_widget_set_name(w->status, "qor-status");
    gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), w->status);
  }
  gtk_label_set_text(GTK_LABEL(w->status), std::string(text).c_str());
  gtk_widget_set_visible(w->status, !text.empty());
  return {};
}

Status GtkBackend::set_progress(std::string_view window, std::optional<double> fraction) {
  NativeWindowRef* w = this->window(window);
  if (!w) return no_window(window);
  if (!w->progress) {
    w->progress = gtk_progress_bar_new();
    gtk_widget_set_name(w->progress, "qor-progress");
    gtk_widget_set_valign(w->progress, GTK_ALIGN_START);
    gtk_widget_set_halign(w->progress, GTK_ALIGN_FILL);
    // A thin line in the client's blue along the top edge, over whatever the page shows.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "progressbar, progressbar trough, progressbar progress { min-height: 3px; padding: 0; "
        "margin: 0; border: none; border-radius: 0; box-shadow: none; background-image: none; }"
        "progressbar trough { background-color: transparent; }"
        "progressbar progress { background-color: #4f7cff; }",
        -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->progress),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), w->progress);
    // The page under it still takes the pointer.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(w->overlay), w->progress, TRUE);
  }
  // The value is set before the bar is shown, so that a new load does not flash the width the last
  // one ended with. Without a fraction the bar is hidden and the old value left.
  if (fraction) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->progress), *fraction);
  gtk_widget_set_visible(w->progress, fraction.has_value());
  return {};
}

Backend::TimerId GtkBackend::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // The count only goes up, so cancelling a timer that has already fired finds nothing. GLib may
  // give a source number out again, and that could hit another timer.
  const TimerId id = ++next_timer_;
  struct Fire {
    GtkBackend* backend;
    TimerId id;
    std::function<void()> fn;
  };
  // A negative delay becomes 0, which would otherwise turn into a very long one as an unsigned
  // number. Even at 0 the function runs from the main loop and not within this call.
  timers_[id] = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(0, delay.count())),
      [](gpointer data) -> gboolean {
        auto* fire = static_cast<Fire*>(data);
        // Taken off the list before it runs, so that a function that cancels its own timer changes
        // nothing and the source is removed once, by the return value.
        fire->backend->timers_.erase(fire->id);
        fire->fn();
        return G_SOURCE_REMOVE;
      },
      new Fire{this, id, std::move(fn)}, [](gpointer data) { delete static_cast<Fire*>(data); });
  return id;
}

void GtkBackend::cancel(TimerId timer) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) return;
  // Frees the waiting function along with the source.
  g_source_remove(it->second);
  timers_.erase(it);
}

Status GtkBackend::show_notification(std::string_view window, std::uint64_t id,
                                     const NativeNotification& notification) {
  return notifications_->show(window, id, notification);
}

void GtkBackend::close_notification(std::uint64_t id) {
  notifications_->close(id);
}

std::string GtkBackend::download_folder() const {
  // The user's own choice (xdg-user-dirs) when there is one; ~/Downloads otherwise.
  if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  gchar* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string out = fallback;
  g_free(fallback);
  return out;
}

namespace {

// What the backend keeps on each of the engine's downloads.
struct Held {
  GtkBackend* backend;
  // Set once the core has named a file; empty before that, for a download the core refused, and
  // after the end has been reported.
  std::optional<Download> target;
  // Filled by "failed" and read by "finished", which WebKit sends after a failure too.
  std::optional<std::string> error;
};
constexpr char kHeld[] = "qor-download";

}  // namespace

void GtkBackend::cancel_download(const Download& download) {
  for (const auto& running : downloads_) {
    const auto* held = static_cast<Held*>(g_object_get_data(G_OBJECT(running.get()), kHeld));
    // A partial file is reserved for a single download, so its path identifies the one that is
    // meant. A download still without a target cannot match.
    if (!held || !held->target || held->target->partial != download.partial) continue;
    // Held on: its end may be reported from within the cancel, which takes it off this list.
    Ref<WebKitDownload> stopping(WEBKIT_DOWNLOAD(g_object_ref(running.get())));
    webkit_download_cancel(stopping.get());
    return;
  }
}

// Follows one download from its start to its end. The record made here belongs to the engine's
// download object and is the data of the handlers below, so it lasts as long as they can be
// called.
void GtkBackend::download_started(WebKitDownload* download) {
  auto* held = new Held{this, std::nullopt, std::nullopt};
  g_object_set_data_full(G_OBJECT(download), kHeld, held,
                         [](gpointer data) { delete static_cast<Held*>(data); });
  g_signal_connect(
      download, "decide-destination",
      G_CALLBACK(+[](WebKitDownload* download, gchar* suggested, gpointer data) -> gboolean {
        auto* held = static_cast<Held*>(data);
        auto target = held->backend->shell().download_started(suggested ? suggested : "");
        if (!target) {
          // The target stays empty here, so the end of this download is not reported to the core.
          webkit_download_cancel(download);
          return TRUE;
        }
        held->target = *target;
        // The partial file was made empty by the core, so that no one else can take its name.
        webkit_download_set_allow_overwrite(download, TRUE);
        // The engine takes the destination as a file URI; the conversion also escapes blanks and
        // letters outside ASCII in the path.
        gchar* uri = g_filename_to_uri(target->partial.c_str(), nullptr, nullptr);
        webkit_download_set_destination(download, uri);
        g_free(uri);
        return TRUE;
      }),
      held);
  // The list holds a reference of its own, through which quit and cancel_download reach downloads
  // that are still running.
  downloads_.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  g_signal_connect(download, "received-data",
                   G_CALLBACK(+[](WebKitDownload* download, guint64, gpointer data) {
                     auto* held = static_cast<Held*>(data);
                     if (!held->target) return;
                     // The expected size is 0 as long as there is no response, and also when the
                     // server named no length.
                     WebKitURIResponse* response = webkit_download_get_response(download);
                     held->backend->shell().download_progress(
                         *held->target, webkit_download_get_received_data_length(download),
                         response ? webkit_uri_response_get_content_length(response) : 0);
                   }),
                   held);
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
                     // Only noted here. The core hears of it in "finished", so a download that
                     // fails is reported once and not twice.
                     static_cast<Held*>(data)->error = error ? error->message : "failed";
                   }),
                   held);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer data) {
                     auto* held = static_cast<Held*>(data);
                     // Gives up the list's reference; the signal being sent keeps the download
                     // alive until its handlers are done.
                     std::erase_if(held->backend->downloads_,
                                   [&](const auto& d) { return d.get() == download; });
                     if (!held->target) return;
                     held->backend->shell().download_finished(
                         *held->target, held->error ? Status(fail(*held->error)) : Status());
                     // Without a target, anything the engine still sends for this download does
                     // not reach the core.
                     held->target.reset();
                   }),
                   held);
}

void GtkBackend::message(NativeWebView& view, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Held before the core sees the message, since the answer may come at once or much later. The
  // copy inside the answering function keeps the reply and its context alive until then.
  auto pending = hold(reply, jsc_value_get_context(value));
  // The origin is the one the relay read in its own world.
  shell_.message(view.label, string_value(value), std::nullopt, [pending](std::string text) {
    // Made in the context the message came from, which is where the waiting script receives it.
    JSCValue* answer = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, answer);
    g_object_unref(answer);
  });
}

}  // namespace qor::shell::gtk

namespace qor::shell {

Result<std::unique_ptr<Shell>> create_shell(const ShellOptions& options) {
  // GTK is handed a command line of its own with nothing but a name in it, so it does not
  // interpret the options the client was started with. The array ends in null, as argv does.
  int argc = 1;
  char name[] = "qor-desktop";
  char* args[] = {name, nullptr};
  char** argv = args;
  GError* error = nullptr;
  // Returns false where gtk_init would end the process, so that the caller can report the reason.
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    std::string reason;
    if (error) {
      reason = error->message;
      g_error_free(error);
    } else {
      // Without an error from GTK the display is taken to be the cause, and its name goes into the
      // message; it stays blank when DISPLAY is not set.
      const char* display = g_getenv("DISPLAY");
      reason = std::string("cannot open display: ") + (display ? display : "");
    }
    return fail(reason);
  }
  // The backend needs a shell to report to and the shell needs a backend, so the backend is made
  // from within Shell::create, which passes in its shell.
  return Shell::create(options, [&](Shell& shell) -> Result<std::unique_ptr<Backend>> {
    return std::unique_ptr<Backend>(std::make_unique<gtk::GtkBackend>(shell, options));
  });
}

}  // namespace qor::shell
