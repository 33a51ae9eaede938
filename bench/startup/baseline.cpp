// bench_baseline: the least a program can do to show a page: one GTK window holding one WebKitGTK
// web view. No gate, no page scripts, no configuration. bench/run measures the client against it.
//
//   bench_baseline URL WIDTH HEIGHT [--echo | --echo-hop]
//
// On the main document's load it prints "load-event <ms since the epoch>", the time the engine
// itself recorded for the load event, so the printing costs nothing inside the measured span.
// --echo adds a script message handler "echo" that answers each message with itself.
// --echo-hop puts that handler in an isolated script world, as the client's bridge must, and
// reaches it the way the client's page API does: a DOM event from the page's world to a relay
// in that world, and a DOM event back with the answer. No token, no gate, no JSON: what the
// isolated world costs by itself, the floor under the client's bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/assets.h"

namespace {

constexpr const char* kLoadTime =
    "performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart";

void printed_load_time(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::printf("load-event error %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
  } else {
    std::printf("load-event %.3f\n", jsc_value_to_double(value));
    g_object_unref(value);
  }
  std::fflush(stdout);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, kLoadTime, -1, nullptr, nullptr, nullptr,
                                      printed_load_time, nullptr);
}

// The settings page lives under the client's own scheme; serving the same bytes there gives it the
// same origin and the same secure context.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view page = qor::assets::index_html();
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), page.size(), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

constexpr const char* kHopWorld = "bench-hop";

// In the isolated world: each call's text to the handler, its answer back to the page.
constexpr const char* kHopRelay = R"JS((() => {
  const handler = window.webkit.messageHandlers.echo;
  document.addEventListener('bench-hop-call', (e) => {
    const d = e.detail, cut = d.indexOf('\n');
    handler.postMessage(d.slice(cut + 1)).then((text) => document.dispatchEvent(
        new CustomEvent('bench-hop-answer', {detail: d.slice(0, cut) + '\n' + text})));
  });
})();)JS";

// In the page's world: window.__HOP__(text) → promise of the answer, calls told apart by number.
constexpr const char* kHopPage = R"JS((() => {
  const pending = new Map();
  let next = 0;
  document.addEventListener('bench-hop-answer', (e) => {
    const d = e.detail, cut = d.indexOf('\n'), id = Number(d.slice(0, cut));
    const resolve = pending.get(id);
    pending.delete(id);
    resolve(d.slice(cut + 1));
  });
  window.__HOP__ = (text) => new Promise((resolve) => {
    const id = ++next;
    pending.set(id, resolve);
    document.dispatchEvent(new CustomEvent('bench-hop-call', {detail: id + '\n' + text}));
  });
})();)JS";

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
              gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_baseline URL WIDTH HEIGHT [--echo | --echo-hop]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  const char* url = argv[1];
  const bool with_hop = argc > 4 && std::strcmp(argv[4], "--echo-hop") == 0;
  const bool with_echo = with_hop || (argc > 4 && std::strcmp(argv[4], "--echo") == 0);

  WebKitWebContext* context = webkit_web_context_get_default();
  if (g_str_has_prefix(url, "qor:")) {
    webkit_web_context_register_uri_scheme(context, "qor", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "qor");
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_echo) {
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, "echo", with_hop ? kHopWorld : nullptr);
  }
  if (with_hop) {
    add_script(content, kHopRelay, kHopWorld);
    add_script(content, kHopPage, nullptr);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
