/*
 * Lays a search field over a window's page and drives WebKit's find controller from it. Each
 * change of the text starts a search and a count, and the controller answers through signals: a
 * found match sends a script that reads the match's place from the page's selection, while the
 * counting signal brings the total. Both end up in the label. The bar hangs on its GTK box as
 * object data, so it is freed with that widget and found again through window.find_bar. Closing
 * only hides it and keeps its text. Scripts answer later, so requests are numbered and an answer
 * with an old number is dropped.
 */
#include "shell/gtk/find_bar.h"

#include <string>

#include "shell/find_in_page.h"
#include "shell/gtk/relay.h"

namespace qor::shell::gtk {

namespace {

// The search and the count share these options, so that the total covers the same matches that the
// search steps through.
constexpr auto kFindOptions = static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE) |
                              static_cast<guint32>(WEBKIT_FIND_OPTIONS_WRAP_AROUND);

// The three widgets belong to the window's widget tree and the view is borrowed; find, highlight
// and asking are the bar's own references, released when the box's data is freed.
struct FindBar {
  GtkWidget* box;
  GtkWidget* entry;
  GtkWidget* count;
  WebKitWebView* view;
  WebKitFindController* find;  // one reference, so that its signals can be let go of
  WebKitUserStyleSheet* highlight;
  GCancellable* asking;  // the position scripts on their way; cancelled when the bar goes
  bool highlighted = false;
  // The text stays selected until the person does something in the field: the page's selection,
  // which every find moves, takes the X primary selection, and the field's selection with it.
  bool keep_selected = false;
  unsigned index = 0;  // the chosen match, 0 while unknown
  unsigned total = 0;
  // False until the engine first reports a total or a failed search, and again once the field is
  // emptied; the label is blank as long.
  bool counted = false;
  guint64 asked = 0;  // the latest position script; older answers are stale
};

FindBar* bar_of(GtkWidget* box) {
  return static_cast<FindBar*>(g_object_get_data(G_OBJECT(box), "qor-find"));
}

// Place and total come from separate signals, and each handler calls this with what is known so
// far: place 0 of 300 reads "300 处匹配", and once the script has answered 3 it reads "3 / 300".
void show_count(FindBar& bar) {
  const std::string text = bar.counted ? find_count_text(bar.index, bar.total) : std::string();
  gtk_label_set_text(GTK_LABEL(bar.count), text.c_str());
}

// One for each script sent, carrying the value bar.asked had then; on_position deletes it
// whichever way it ends.
struct PositionAsk {
  FindBar* bar;
  guint64 number;
};

void on_position(GObject* view, GAsyncResult* result, gpointer data) {
  auto* ask = static_cast<PositionAsk*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // Cancelled: the bar is gone.
  if (!value) {
    // The error is tested before ask->bar is read, because after a cancel that pointer leads to
    // freed memory.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) &&
        ask->number == ask->bar->asked) {
      // A script that failed leaves the place unknown; the total can still be shown.
      ask->bar->index = 0;
      show_count(*ask->bar);
    }
    g_clear_error(&error);
    delete ask;
    return;
  }
  FindBar& bar = *ask->bar;
  // Every new search, request or close raises bar.asked, so an answer numbered 4 is ignored once
  // the counter stands at 5.
  if (ask->number == bar.asked && jsc_value_is_array(value)) {
    JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
    const gint32 index = jsc_value_is_number(first) ? jsc_value_to_int32(first) : 0;
    g_object_unref(first);
    // The script gives 0 for a selection that is no match. A negative number is treated the same,
    // since the cast would make a huge place of it.
    bar.index = index > 0 ? static_cast<unsigned>(index) : 0;
    show_count(bar);
  }
  g_object_unref(value);
  delete ask;
}

// Which match the engine chose: it selected it, and a script out of the page's reach reads the
// selection. The engine's own count stays the total.
void ask_position(FindBar& bar) {
  const std::string script = find_position_script(gtk_entry_get_text(GTK_ENTRY(bar.entry)), false);
  // The counter goes up while the request is built: this one is the latest from here on, and those
  // under way are out of date.
  webkit_web_view_evaluate_javascript(bar.view, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, bar.asking, on_position,
                                      new PositionAsk{&bar, ++bar.asked});
}

void search(FindBar& bar) {
  WebKitFindController* find = bar.find;
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
  bar.index = 0;
  // Outdates the answers for the former text, though no script is sent yet: that waits for
  // found-text, when the engine has selected a match.
  ++bar.asked;
  if (!text || !*text) {
    // An empty field ends the engine's search, and the label goes blank instead of claiming that
    // there is no match.
    webkit_find_controller_search_finish(find);
    bar.counted = false;
    show_count(bar);
    return;
  }
  webkit_find_controller_search(find, text, kFindOptions, kFindCountLimit);
  // The two calls answer through different signals: the search through found-text or
  // failed-to-find-text, the count through counted-matches.
  webkit_find_controller_count_matches(find, text, kFindOptions, kFindCountLimit);
}

void set_highlight(FindBar& bar, bool on) {
  // Ctrl+F on an open bar comes here with the same value again; without this check the style sheet
  // would be added twice.
  if (bar.highlighted == on) return;
  bar.highlighted = on;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(bar.view);
  if (on) {
    webkit_user_content_manager_add_style_sheet(content, bar.highlight);
  } else {
    webkit_user_content_manager_remove_style_sheet(content, bar.highlight);
  }
}

void close_bar(FindBar& bar) {
  webkit_find_controller_search_finish(bar.find);
  set_highlight(bar, false);
  // Answers still on their way must not write into a bar that has been closed.
  ++bar.asked;
  gtk_widget_hide(bar.box);
  gtk_widget_grab_focus(GTK_WIDGET(bar.view));
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& bar = *static_cast<FindBar*>(data);
  // Any key is the person's own doing, so from here on the field's selection is no longer put
  // back.
  bar.keep_selected = false;
  WebKitFindController* find = bar.find;
  switch (event->keyval) {
    case GDK_KEY_Escape:
      close_bar(bar);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      // With no text there is nothing to step through, but the key is still used up.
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

// Called when the window has no bar yet; the view passed then is the one the bar keeps searching.
FindBar& make_bar(NativeWindowRef& window, WebKitWebView* view) {
  auto* bar = new FindBar{
      gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8), gtk_entry_new(), gtk_label_new(nullptr), view,
      WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view))),
      // In every frame: the chosen match may be in one.
      webkit_user_style_sheet_new(std::string(kFindHighlightCss).c_str(),
                                  WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr),
      g_cancellable_new()};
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
  // A provider added to a style context styles that widget alone, not its children, so the box and
  // the label each need it.
  for (GtkWidget* w : {bar->box, bar->count}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
  g_object_set_data_full(G_OBJECT(bar->box), "qor-find", bar, [](gpointer data) {
    auto* bar = static_cast<FindBar*>(data);
    // Cancelling comes before the delete, so that a late on_position sees the cancelled error. The
    // controller can outlive the bar, so its handlers are disconnected before the reference is let
    // go.
    g_cancellable_cancel(bar->asking);
    g_object_unref(bar->asking);
    g_signal_handlers_disconnect_by_data(bar->find, bar);
    g_object_unref(bar->find);
    webkit_user_style_sheet_unref(bar->highlight);
    delete bar;
  });

  g_signal_connect(
      bar->entry, "changed",
      G_CALLBACK(+[](GtkEditable*, gpointer data) { search(*static_cast<FindBar*>(data)); }), bar);
  g_signal_connect(bar->entry, "key-press-event", G_CALLBACK(on_key), bar);
  // A click in the field ends it too, and so does leaving the field: the primary selection is
  // the page's then.
  for (const char* done : {"button-press-event", "focus-out-event"}) {
    g_signal_connect(bar->entry, done, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                       static_cast<FindBar*>(data)->keep_selected = false;
                       return FALSE;
                     }),
                     bar);
  }
  g_signal_connect(bar->entry, "notify::selection-bound",
                   G_CALLBACK(+[](GtkEditable* entry, GParamSpec*, gpointer data) {
                     // Selecting the text notifies again; the test for an existing selection keeps
                     // the handler from answering its own change.
                     if (static_cast<FindBar*>(data)->keep_selected &&
                         !gtk_editable_get_selection_bounds(entry, nullptr, nullptr)) {
                       gtk_editable_select_region(entry, 0, -1);
                     }
                   }),
                   bar);
  g_signal_connect(bar->find, "found-text",
                   G_CALLBACK(+[](WebKitFindController*, guint, gpointer data) {
                     ask_position(*static_cast<FindBar*>(data));
                   }),
                   bar);
  g_signal_connect(bar->find, "counted-matches",
                   G_CALLBACK(+[](WebKitFindController*, guint matches, gpointer data) {
                     auto& bar = *static_cast<FindBar*>(data);
                     bar.total = matches;
                     bar.counted = true;
                     show_count(bar);
                   }),
                   bar);
  // Finding nothing is a known result too, so counted becomes true and the label says so.
  g_signal_connect(bar->find, "failed-to-find-text",
                   G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                     auto& bar = *static_cast<FindBar*>(data);
                     bar.index = 0;
                     bar.total = 0;
                     bar.counted = true;
                     show_count(bar);
                   }),
                   bar);
  gtk_overlay_add_overlay(GTK_OVERLAY(window.overlay), bar->box);
  window.find_bar = bar->box;
  return *bar;
}

// Ctrl+F, or the key marked F on a layout that types no Latin letter there.
bool is_find_key(const GdkEventKey* event) {
  // Control has to be the only modifier: Ctrl+Shift+F fails, while Caps Lock and Num Lock are
  // outside the mask and do not matter.
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return false;
  guint first_layout = 0;
  // Reads the physical key in the first layout without modifiers. With a Cyrillic layout second to
  // a Latin one, the key types а, yet this yields f.
  gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                      event->hardware_keycode, GdkModifierType(0), 0, &first_layout,
                                      nullptr, nullptr, nullptr);
  return gdk_keyval_to_lower(event->keyval) == GDK_KEY_f ||
         gdk_keyval_to_lower(first_layout) == GDK_KEY_f;
}

// Runs after everything else had the key: the web view passes a key on only when its page left
// it alone (did not prevent its default), and so do the find field and the update offer.
gboolean on_key_left_alone(GtkWidget*, GdkEventKey* event, gpointer w) {
  if (!is_find_key(event)) return FALSE;
  auto* window = static_cast<NativeWindowRef*>(w);
  if (NativeWebView* view = window->backend->find(window->label)) {
    open_find_bar(*window, view->widget);
  }
  return TRUE;
}

}  // namespace

void open_find_bar(NativeWindowRef& window, WebKitWebView* view) {
  FindBar& bar = window.find_bar ? *bar_of(window.find_bar) : make_bar(window, view);
  // Read before show_all, after which every bar is visible. A bar that was hidden needs its kept
  // text searched again, since closing ended the search.
  const bool was_open = gtk_widget_get_visible(bar.box);
  gtk_widget_show_all(bar.box);
  gtk_widget_grab_focus(bar.entry);
  // All of the text, so that typing replaces it.
  bar.keep_selected = true;
  gtk_editable_select_region(GTK_EDITABLE(bar.entry), 0, -1);
  set_highlight(bar, true);
  if (!was_open) search(bar);
}

void watch_find_key(NativeWindowRef& window) {
  // GtkWindow's default handler offers the key to the focused widget; connected after it, this
  // runs only when that left the key unhandled.
  g_signal_connect_after(window.widget, "key-press-event", G_CALLBACK(on_key_left_alone), &window);
}

std::optional<FindBarState> find_bar_state(const NativeWindowRef& window) {
  if (!window.find_bar || !gtk_widget_get_visible(window.find_bar)) return std::nullopt;
  const FindBar& bar = *bar_of(window.find_bar);
  return FindBarState{gtk_entry_get_text(GTK_ENTRY(bar.entry)),
                      gtk_label_get_text(GTK_LABEL(bar.count))};
}

}  // namespace qor::shell::gtk
