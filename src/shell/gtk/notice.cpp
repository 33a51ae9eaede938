/*
 * Puts a one-line message, with or without a button, over a window's content through a GtkOverlay.
 * Both public show functions go through show(), which builds the widgets once, stops a running
 * timer and swaps the text. They then store the new callbacks, and the timed kind starts its
 * countdown. The signal and timer handlers get the Notice's own address, so it must stay in place
 * while the widgets live.
 */
#include "shell/gtk/notice.h"

#include <utility>

namespace qor::shell::gtk {

namespace {

constexpr guint kShownFor = 6;  // seconds

// A provider added to one widget's style context does not reach its children, so the label and the
// button each need it, and the "label" rules leave the text inside the button alone.
void style(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void make(Notice& n, GtkWidget* overlay) {
  // In a box of its own, so that the line takes clicks.
  n.box = gtk_event_box_new();
  gtk_widget_set_name(n.box, "qor-notice");
  gtk_widget_set_halign(n.box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(n.box, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(n.box, 24);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  n.label = gtk_label_new(nullptr);
  n.button = gtk_button_new_with_label("");
  // One dark pill: the text, and the button joined to its right end when there is one.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      "label { background: rgba(23,26,33,0.94); color: #e6e8ee; padding: 10px 18px;"
      " border-radius: 8px; }"
      "label.joined { border-radius: 8px 0 0 8px; padding-right: 8px; }"
      "button { background: rgba(23,26,33,0.94); background-image: none; border: none;"
      " border-radius: 0 8px 8px 0; box-shadow: none; text-shadow: none; color: #8ab4ff;"
      " padding: 0 18px 0 8px; min-height: 0; }"
      "button:hover { color: #b8d0ff; }",
      -1, nullptr);
  style(n.label, css);
  style(n.button, css);
  g_object_unref(css);
  gtk_box_pack_start(GTK_BOX(row), n.label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), n.button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(n.box), row);
  g_signal_connect(n.box, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* box, GdkEventButton*, gpointer data) -> gboolean {
                     auto* n = static_cast<Notice*>(data);
                     // Empty for a lasting notice: the press is left unhandled and the box stays.
                     if (!n->clicked) return FALSE;
                     // Moved out first, so a second press finds nothing to run, and the callback
                     // may show a new notice without overwriting itself while it runs. Hiding also
                     // comes before the call, or it would hide that new notice.
                     const auto clicked = std::exchange(n->clicked, nullptr);
                     gtk_widget_hide(box);
                     clicked();
                     return TRUE;
                   }),
                   &n);
  g_signal_connect(n.button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* n = static_cast<Notice*>(data);
                     if (!n->pressed) return;
                     const auto pressed = std::exchange(n->pressed, nullptr);
                     gtk_widget_hide(n->box);
                     pressed();
                   }),
                   &n);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), n.box);
  // Shows the row and its children but not the box, which show() reveals once the text is set.
  gtk_widget_show_all(row);
}

void show(Notice& n, GtkWidget* overlay, std::string_view text, bool with_button) {
  if (!n.box) make(n, overlay);
  // An earlier countdown would cut this notice short: one started at 0 s would hide a notice shown
  // at 4 s after only 2 s.
  if (n.timer) g_source_remove(std::exchange(n.timer, 0));
  gtk_label_set_text(GTK_LABEL(n.label), std::string(text).c_str());
  gtk_widget_set_visible(n.button, with_button);
  GtkStyleContext* label = gtk_widget_get_style_context(n.label);
  if (with_button) {
    gtk_style_context_add_class(label, "joined");
  } else {
    gtk_style_context_remove_class(label, "joined");
  }
  gtk_widget_show(n.box);
}

}  // namespace

Notice::~Notice() {
  // A pending timeout would otherwise run with a pointer to a destroyed Notice.
  if (timer) g_source_remove(timer);
}

void show_notice(Notice& n, GtkWidget* overlay, std::string_view text,
                 std::function<void()> clicked) {
  show(n, overlay, text, false);
  n.clicked = std::move(clicked);
  n.pressed = nullptr;
  n.timer = g_timeout_add_seconds(
      kShownFor,
      [](gpointer data) -> gboolean {
        auto* n = static_cast<Notice*>(data);
        gtk_widget_hide(n->box);
        // Returning G_SOURCE_REMOVE destroys the source, so its id must not be passed to
        // g_source_remove later.
        n->timer = 0;
        return G_SOURCE_REMOVE;
      },
      &n);
}

void show_lasting_notice(Notice& n, GtkWidget* overlay, std::string_view text,
                         std::string_view button, std::function<void()> pressed) {
  show(n, overlay, text, true);
  gtk_button_set_label(GTK_BUTTON(n.button), std::string(button).c_str());
  // Drops the callback of a timed notice this one replaces, so a click on the line cannot run it.
  n.clicked = nullptr;
  n.pressed = std::move(pressed);
}

NoticeState notice_state(const Notice& n, GtkWidget* overlay) {
  NoticeState state;
  if (!n.box || !gtk_widget_get_visible(n.box)) return state;
  state.text = gtk_label_get_text(GTK_LABEL(n.label));
  if (!gtk_widget_get_visible(n.button)) return state;
  state.button = gtk_button_get_label(GTK_BUTTON(n.button));
  GtkAllocation a;
  gtk_widget_get_allocation(n.button, &a);
  int x = 0, y = 0;
  // The button's own corner (0, 0), expressed in the overlay's coordinates.
  gtk_widget_translate_coordinates(n.button, overlay, 0, 0, &x, &y);
  state.button_at[0] = x;
  state.button_at[1] = y;
  state.button_at[2] = a.width;
  state.button_at[3] = a.height;
  return state;
}

}  // namespace qor::shell::gtk
