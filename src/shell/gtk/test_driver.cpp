// Test-only: lets the end-to-end tests drive and observe pages. Compiled to nothing unless the
// build asks for the test hooks, so a release has no such door.
#ifdef QOR_TEST_HOOKS

#include <glib/gstdio.h>

#include <cstdlib>

#include "shell/gtk/find_bar.h"
#include "shell/gtk/gtk_backend.h"

namespace qor::shell::gtk {

namespace {

// One request per connection: a JSON line in, a JSON line out.
struct Exchange {
  GtkBackend* backend;
  GSocketConnection* connection;
  GDataInputStream* in;
};

void respond(Exchange* ex, const json& out) {
  const std::string line = out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  GOutputStream* stream = g_io_stream_get_output_stream(G_IO_STREAM(ex->connection));
  g_output_stream_write_all(stream, line.data(), line.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(ex->connection), nullptr, nullptr);
  g_object_unref(ex->in);
  g_object_unref(ex->connection);
  delete ex;
}

json failure(std::string text) {
  return {{"ok", false}, {"error", std::move(text)}};
}

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* ex = static_cast<Exchange*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    respond(ex, failure(error ? error->message : "evaluation failed"));
    if (error) g_error_free(error);
    return;
  }
  json out = {{"ok", true}, {"value", nullptr}};
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text) out["value"] = json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  respond(ex, out);
}

void handle(Exchange* ex, const json& request) {
  GtkBackend& backend = *ex->backend;
  Shell& shell = backend.shell();
  const std::string op = request.value("op", "");
  if (op == "state") {
    json views = json::object();
    for (const auto& [label, view] : shell.views()) {
      // `uri` is the one being loaded, before any commit.
      NativeWebView* native = backend.find(label);
      const gchar* uri = native ? webkit_web_view_get_uri(native->widget) : nullptr;
      views[label] = {{"window", view.window},
                      {"url", view.url},
                      {"uri", uri ? uri : ""},
                      {"document", view.document},
                      {"bounds", {view.bounds.x, view.bounds.y, view.bounds.w, view.bounds.h}}};
    }
    // What the main window says over its page (the status line and the notice, while shown), and
    // what each window's find field shows, while it is open.
    const auto shown = [](GtkWidget* label) {
      return label && gtk_widget_get_visible(label) &&
                     (!gtk_widget_get_parent(label) ||
                      gtk_widget_get_visible(gtk_widget_get_parent(label)))
                 ? std::string(gtk_label_get_text(GTK_LABEL(label)))
                 : std::string();
    };
    NativeWindowRef* main = backend.window("main");
    json find = json::object();
    for (const auto& [label, window] : backend.windows()) {
      if (auto bar = find_bar_state(*window))
        find[label] = {{"text", bar->text}, {"count", bar->count}};
    }
    // The update offer as the person sees it, and where its buttons are.
    json offer = nullptr;
    if (const auto bar = main ? offer_bar_state(main->offer, main->overlay) : std::nullopt) {
      offer = {{"title", bar->view.title},     {"notes", bar->view.notes},
               {"message", bar->view.message}, {"install", bar->view.install},
               {"later", bar->view.later},     {"busy", bar->view.busy},
               {"installAt", bar->install},    {"laterAt", bar->later},
               {"focus", bar->focus},          {"notesOpen", bar->notes_open}};
    }
    // The notice, and its button with where it is, while they are shown.
    const NoticeState notice = main ? notice_state(main->notice, main->overlay) : NoticeState();
    const json notice_button = notice.button ? json{{"text", *notice.button},
                                                    {"at",
                                                     {notice.button_at[0], notice.button_at[1],
                                                      notice.button_at[2], notice.button_at[3]}}}
                                             : json(nullptr);
    // The progress line's fraction while it is shown, else null.
    const json progress =
        main && main->progress && gtk_widget_get_visible(main->progress)
            ? json(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(main->progress)))
            : json(nullptr);
    respond(ex, {{"ok", true},
                 {"value",
                  {{"webviews", views},
                   {"status", main ? shown(main->status) : ""},
                   {"notice", notice.text},
                   {"noticeButton", notice_button},
                   {"progress", progress},
                   {"find", find},
                   {"offer", offer}}}});
  } else if (op == "eval") {
    // The body of an async function in the page's own world: `return` gives the answer, and a
    // returned promise is awaited.
    NativeWebView* view = backend.find(request.value("webview", "main"));
    if (!view) return respond(ex, failure("no such web view"));
    const std::string js = request.value("js", "");
    webkit_web_view_call_async_javascript_function(view->widget, js.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, evaluated, ex);
  } else if (op == "emit") {
    auto sent = shell.emit(request.value("event", ""), request.value("payload", json()));
    respond(ex, sent ? json{{"ok", true}} : failure(sent.error()));
  } else {
    respond(ex, failure("unknown op"));
  }
}

void line_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* ex = static_cast<Exchange*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result,
                                                         &length, nullptr);
  const json request = json::parse(line ? line : "", nullptr, false);
  g_free(line);
  if (!request.is_object()) return respond(ex, failure("bad request"));
  handle(ex, request);
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto* ex = new Exchange{static_cast<GtkBackend*>(self),
                          G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
  ex->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  g_data_input_stream_read_line_async(ex->in, G_PRIORITY_DEFAULT, nullptr, line_read, ex);
  return TRUE;
}

}  // namespace

void start_test_driver(GtkBackend& backend) {
  const char* path = std::getenv("QOR_TEST_DRIVER");
  if (!path || !*path) return;
  g_unlink(path);  // a socket left by an earlier run would refuse the bind
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    g_printerr("qor-desktop: test driver: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(address);
  g_signal_connect(service, "incoming", G_CALLBACK(incoming), &backend);
  g_socket_service_start(service);  // lives as long as the process
}

}  // namespace qor::shell::gtk

#endif
