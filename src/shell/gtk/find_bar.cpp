#include "shell/gtk/find_bar.h"

#include <string>

namespace qor::shell::gtk {

namespace {

constexpr auto kFindOptions = static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE) |
                              static_cast<guint32>(WEBKIT_FIND_OPTIONS_WRAP_AROUND);
// WebKit stops counting here; more than this many is shown as this many.
constexpr guint kMaxCounted = 1000;

struct FindBar {
  GtkWidget* box;
  GtkWidget* entry;
  GtkWidget* count;
  WebKitWebView* view;
  WebKitFindController* find;  // one reference, so that its signals can be let go of
};

FindBar* bar_of(GtkWidget* box) {
  return static_cast<FindBar*>(g_object_get_data(G_OBJECT(box), "qor-find"));
}

void set_count(FindBar& bar, guint matches) {
  const std::string text =
      matches == 0 ? std::string("无匹配") : std::to_string(matches) + " 处匹配";
  gtk_label_set_text(GTK_LABEL(bar.count), text.c_str());
}

void search(FindBar& bar) {
  WebKitFindController* find = bar.find;
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
  if (!text || !*text) {
    webkit_find_controller_search_finish(find);
    gtk_label_set_text(GTK_LABEL(bar.count), "");
    return;
  }
  webkit_find_controller_search(find, text, kFindOptions, kMaxCounted);
  webkit_find_controller_count_matches(find, text, kFindOptions, kMaxCounted);
}

void close_bar(FindBar& bar) {
  webkit_find_controller_search_finish(bar.find);
  gtk_widget_hide(bar.box);
  gtk_widget_grab_focus(GTK_WIDGET(bar.view));
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& bar = *static_cast<FindBar*>(data);
  WebKitFindController* find = bar.find;
  switch (event->keyval) {
    case GDK_KEY_Escape:
      close_bar(bar);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (!*gtk_entry_get_text(GTK_ENTRY(bar.entry))) return TRUE;
      if (event->state & GDK_SHIFT_MASK) {
        webkit_find_controller_search_previous(find);
      } else {
        webkit_find_controller_search_next(find);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

FindBar& make_bar(NativeWindowRef& window, WebKitWebView* view) {
  auto* bar = new FindBar{
      gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8), gtk_entry_new(), gtk_label_new(nullptr), view,
      WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))};
  gtk_widget_set_name(bar->box, "qor-find");
  gtk_widget_set_halign(bar->box, GTK_ALIGN_END);
  gtk_widget_set_valign(bar->box, GTK_ALIGN_START);
  gtk_widget_set_margin_top(bar->box, 12);
  gtk_widget_set_margin_end(bar->box, 16);
  gtk_entry_set_placeholder_text(GTK_ENTRY(bar->entry), "在页面中查找");
  gtk_entry_set_width_chars(GTK_ENTRY(bar->entry), 24);
  gtk_box_pack_start(GTK_BOX(bar->box), bar->entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bar->box), bar->count, FALSE, FALSE, 0);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      "box { background: rgba(23,26,33,0.94); padding: 6px 10px; border-radius: 8px; } "
      "label { color: #e6e8ee; }",
      -1, nullptr);
  for (GtkWidget* w : {bar->box, bar->count}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
  g_object_set_data_full(G_OBJECT(bar->box), "qor-find", bar, [](gpointer data) {
    auto* bar = static_cast<FindBar*>(data);
    g_signal_handlers_disconnect_by_data(bar->find, bar);
    g_object_unref(bar->find);
    delete bar;
  });

  g_signal_connect(
      bar->entry, "changed",
      G_CALLBACK(+[](GtkEditable*, gpointer data) { search(*static_cast<FindBar*>(data)); }), bar);
  g_signal_connect(bar->entry, "key-press-event", G_CALLBACK(on_key), bar);
  g_signal_connect(bar->find, "counted-matches",
                   G_CALLBACK(+[](WebKitFindController*, guint matches, gpointer data) {
                     set_count(*static_cast<FindBar*>(data), matches);
                   }),
                   bar);
  g_signal_connect(bar->find, "failed-to-find-text",
                   G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                     set_count(*static_cast<FindBar*>(data), 0);
                   }),
                   bar);
  gtk_overlay_add_overlay(GTK_OVERLAY(window.overlay), bar->box);
  window.find_bar = bar->box;
  return *bar;
}

}  // namespace

void open_find_bar(NativeWindowRef& window, WebKitWebView* view) {
  FindBar& bar = window.find_bar ? *bar_of(window.find_bar) : make_bar(window, view);
  const bool was_open = gtk_widget_get_visible(bar.box);
  gtk_widget_show_all(bar.box);
  gtk_widget_grab_focus(bar.entry);  // selects the text, so typing replaces it
  if (!was_open) search(bar);
}

std::optional<FindBarState> find_bar_state(const NativeWindowRef& window) {
  if (!window.find_bar || !gtk_widget_get_visible(window.find_bar)) return std::nullopt;
  const FindBar& bar = *bar_of(window.find_bar);
  return FindBarState{gtk_entry_get_text(GTK_ENTRY(bar.entry)),
                      gtk_label_get_text(GTK_LABEL(bar.count))};
}

}  // namespace qor::shell::gtk
