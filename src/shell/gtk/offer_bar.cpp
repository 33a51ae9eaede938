/*
 * Builds the update offer's box once, fills it from an `OfferView` and reports the person's answer
 * through `bar.chosen`. The first show makes the widgets and later shows refill them; hiding keeps
 * them for the next offer. The install and later buttons and Esc meet in `choose`, which reads
 * `bar.shown`, so that copy has to match what is on screen. `bar.box` tells whether the widgets
 * exist: the entry points test it before they touch any other widget pointer, because destruction
 * clears it alone.
 */
#include "shell/gtk/offer_bar.h"

namespace qor::shell::gtk {

namespace {

// The `#` selectors match the widget names given in `make`; a name changed in one place only loses
// its styling without any error.
constexpr const char* kStyle =
    "#qor-offer { background: rgba(23,26,33,0.97); border: 1px solid #2c3342; "
    "border-radius: 10px; }"
    "#qor-offer label { color: #cfd6e4; }"
    "#qor-offer #qor-offer-title { color: #ffffff; font-weight: bold; font-size: 15px; }"
    "#qor-offer expander title label { color: #9fb4e8; }"
    "#qor-offer button { border-radius: 8px; padding: 6px 16px; background: #1c202a; "
    "border: 1px solid #2c3342; box-shadow: none; text-shadow: none; background-image: none; }"
    "#qor-offer button label { color: #cfd6e4; }"
    "#qor-offer button:focus { border-color: #4f7cff; }"
    "#qor-offer button#qor-offer-install { background: #4f7cff; border-color: #4f7cff; }"
    "#qor-offer button#qor-offer-install label { color: #ffffff; }"
    "#qor-offer button#qor-offer-install:focus { border-color: #ffffff; }"
    "#qor-offer button:disabled { opacity: 0.5; }";

// One provider, built on the first call and kept for the life of the process, serves every widget.
void style(GtkWidget* widget) {
  static GtkCssProvider* css = [] {
    GtkCssProvider* made = gtk_css_provider_new();
    gtk_css_provider_load_from_data(made, kStyle, -1, nullptr);
    return made;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Styles the widget and everything in it (the provider does not reach into children).
void style_tree(GtkWidget* widget) {
  style(widget);
  if (GTK_IS_CONTAINER(widget)) {
    // `forall` rather than `foreach`, so children a container made for itself are reached too.
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { style_tree(child); }, nullptr);
  }
}

// The width is a ceiling in characters, not a fixed size. Lines break between words, and inside a
// word only when it is too long for a line by itself.
GtkWidget* text_label(int width_chars) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), width_chars);
  return label;
}

// The busy test matters for Esc above all: insensitive buttons give no clicks, but the key handler
// still calls this. With no callback set the choice is dropped.
void choose(OfferBar& bar, OfferChoice choice) {
  if (bar.shown.busy || !bar.chosen) return;
  // A copy: the choice may change the bar.
  const auto chosen = bar.chosen;
  // Calling `bar.chosen` directly would destroy the running function if the callback assigned a
  // new one.
  chosen(choice);
}

// The signal handlers keep the address of `bar`, so it must neither move nor be freed while the
// box lives. `box` must be null on entry, or the earlier box would stay in the overlay with
// nothing pointing to it.
void make(OfferBar& bar, GtkWidget* overlay) {
  bar.box = gtk_event_box_new();
  gtk_widget_set_name(bar.box, "qor-offer");
  gtk_widget_set_halign(bar.box, GTK_ALIGN_END);
  gtk_widget_set_valign(bar.box, GTK_ALIGN_END);
  gtk_widget_set_margin_end(bar.box, 16);
  gtk_widget_set_margin_bottom(bar.box, 16);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  // The box's padding: an event box lays its child out without the CSS one.
  gtk_container_set_border_width(GTK_CONTAINER(column), 14);
  // A minimum width of 300 pixels; -1 leaves the height to the contents.
  gtk_widget_set_size_request(column, 300, -1);
  bar.title = text_label(40);
  gtk_widget_set_name(bar.title, "qor-offer-title");
  bar.expander = gtk_expander_new("更新说明");
  bar.notes = text_label(56);
  gtk_label_set_selectable(GTK_LABEL(bar.notes), TRUE);
  gtk_container_add(GTK_CONTAINER(bar.expander), bar.notes);
  bar.message = text_label(56);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  bar.install = gtk_button_new_with_label("");
  gtk_widget_set_name(bar.install, "qor-offer-install");
  bar.later = gtk_button_new_with_label("");
  gtk_box_pack_start(GTK_BOX(buttons), bar.install, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), bar.later, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), bar.title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), bar.expander, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), bar.message, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar.box), column);
  style_tree(bar.box);

  g_signal_connect(bar.install, "clicked", G_CALLBACK(+[](GtkButton*, gpointer b) {
                     choose(*static_cast<OfferBar*>(b), OfferChoice::Install);
                   }),
                   &bar);
  g_signal_connect(bar.later, "clicked", G_CALLBACK(+[](GtkButton*, gpointer b) {
                     choose(*static_cast<OfferBar*>(b), OfferChoice::Later);
                   }),
                   &bar);
  gtk_widget_add_events(bar.box, GDK_KEY_PRESS_MASK);
  g_signal_connect(bar.box, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer b) -> gboolean {
                     // Other keys go on to GTK's further handling. Esc stops here even while the
                     // offer is busy and `choose` ignores it.
                     if (key->keyval != GDK_KEY_Escape) return FALSE;
                     choose(*static_cast<OfferBar*>(b), OfferChoice::Later);
                     return TRUE;
                   }),
                   &bar);
  // Gone with the window: the bar is the overlay's.
  g_signal_connect(bar.box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer b) {
                     auto* bar = static_cast<OfferBar*>(b);
                     // The other widget pointers are left stale; a null `box` is what keeps them
                     // from being used and makes the next show build a new set.
                     bar->box = nullptr;
                   }),
                   &bar);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar.box);
}

}  // namespace

void show_offer_bar(OfferBar& bar, GtkWidget* overlay, const OfferView& view) {
  if (!bar.box) make(bar, overlay);
  // Above anything laid over the page since, a page's panel included.
  gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay), bar.box, -1);
  // Stored whole, since `choose` takes `busy` from it and `offer_bar_state` hands it back.
  bar.shown = view;
  gtk_label_set_text(GTK_LABEL(bar.title), view.title.c_str());
  gtk_label_set_text(GTK_LABEL(bar.notes), view.notes.c_str());
  gtk_label_set_text(GTK_LABEL(bar.message), view.message.c_str());
  gtk_button_set_label(GTK_BUTTON(bar.install), view.install.c_str());
  gtk_button_set_label(GTK_BUTTON(bar.later), view.later.c_str());
  // The new labels are new widgets: styled again.
  style_tree(bar.box);
  // This shows every descendant, so the parts to be hidden must be hidden after it. An empty text
  // hides its part: with `install` empty and `later` set, only the later button remains.
  gtk_widget_show_all(bar.box);
  gtk_widget_set_visible(bar.expander, !view.notes.empty());
  gtk_widget_set_visible(bar.message, !view.message.empty());
  gtk_widget_set_visible(bar.install, !view.install.empty());
  gtk_widget_set_visible(bar.later, !view.later.empty());
  // Busy buttons stay in view but take no clicks, so `focus_offer_bar` then finds none and returns
  // false.
  gtk_widget_set_sensitive(bar.install, !view.busy);
  gtk_widget_set_sensitive(bar.later, !view.busy);
}

void hide_offer_bar(OfferBar& bar) {
  if (!bar.box) return;
  // Asked before the box is hidden, because hiding can itself move the focus away from these
  // widgets.
  const bool had_keyboard = gtk_widget_is_focus(bar.install) || gtk_widget_is_focus(bar.later) ||
                            gtk_widget_is_focus(bar.expander);
  gtk_widget_hide(bar.box);
  // Also resets `busy`, so nothing of the old offer lingers in the state.
  bar.shown = {};
  // The keyboard goes back to the page rather than nowhere.
  if (had_keyboard) {
    // The topmost ancestor need not be a window when the box is not inside one, hence the check.
    if (GtkWidget* top = gtk_widget_get_toplevel(bar.box); GTK_IS_WINDOW(top)) {
      // Clearing the focus first makes the forward move start from the window's beginning instead
      // of from the hidden bar.
      gtk_window_set_focus(GTK_WINDOW(top), nullptr);
      gtk_widget_child_focus(top, GTK_DIR_TAB_FORWARD);
    }
  }
}

bool focus_offer_bar(OfferBar& bar) {
  if (!bar.box || !gtk_widget_get_visible(bar.box)) return false;
  // Install comes first, so it wins when both can be used; later is taken when install is hidden
  // or insensitive.
  for (GtkWidget* button : {bar.install, bar.later}) {
    if (gtk_widget_get_visible(button) && gtk_widget_get_sensitive(button)) {
      gtk_widget_grab_focus(button);
      return true;
    }
  }
  return false;
}

std::optional<OfferBarState> offer_bar_state(const OfferBar& bar, GtkWidget* overlay) {
  if (!bar.box || !gtk_widget_get_visible(bar.box)) return std::nullopt;
  OfferBarState state;
  state.view = bar.shown;
  // A hidden button keeps its four zeros. Only the size comes from the allocation; the position is
  // the button's own corner (0, 0) translated into the overlay's coordinates.
  const auto place = [&](GtkWidget* button, int(&into)[4]) {
    if (!gtk_widget_get_visible(button)) return;
    GtkAllocation a;
    gtk_widget_get_allocation(button, &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(button, overlay, 0, 0, &x, &y);
    into[0] = x;
    into[1] = y;
    into[2] = a.width;
    into[3] = a.height;
  };
  place(bar.install, state.install);
  place(bar.later, state.later);
  // Tells which part is its window's focus widget, which holds even while the window itself is not
  // the active one.
  state.focus = gtk_widget_is_focus(bar.install)    ? "install"
                : gtk_widget_is_focus(bar.later)    ? "later"
                : gtk_widget_is_focus(bar.expander) ? "notes"
                                                    : "";
  state.notes_open = gtk_expander_get_expanded(GTK_EXPANDER(bar.expander));
  return state;
}

}  // namespace qor::shell::gtk
