// The update offer on GTK: a small box at the foot of the window, over the page and beside it,
// with the release's title, its notes behind an expander, a line for progress or a failure, and
// the two buttons. Texts are set as text, never as markup. F6 gives it the keyboard, Tab moves
// between its parts, Esc is "稍后".
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "shell/shell.h"

namespace qor::shell::gtk {

struct OfferBar {
  GtkWidget* box = nullptr;  // in the window's overlay, made at the first offer
  GtkWidget* title = nullptr;
  GtkWidget* expander = nullptr;
  GtkWidget* notes = nullptr;
  GtkWidget* message = nullptr;
  GtkWidget* install = nullptr;
  GtkWidget* later = nullptr;
  OfferView shown;
  std::function<void(OfferChoice)> chosen;
};

// Shows `view` in `bar` over `overlay` (making the bar the first time), or changes it in place.
// The keyboard stays where it is.
void show_offer_bar(OfferBar& bar, GtkWidget* overlay, const OfferView& view);
void hide_offer_bar(OfferBar& bar);
// Gives the keyboard to the offer's first button that takes a click; false when none is shown.
bool focus_offer_bar(OfferBar& bar);

// Test builds: what the bar shows, where its buttons are (x, y, width, height within `overlay`),
// and which of its parts has the keyboard.
struct OfferBarState {
  OfferView view;
  int install[4] = {0, 0, 0, 0};
  int later[4] = {0, 0, 0, 0};
  std::string focus;  // "install", "later", "notes" or ""
  bool notes_open = false;
};
std::optional<OfferBarState> offer_bar_state(const OfferBar& bar, GtkWidget* overlay);

}  // namespace qor::shell::gtk
