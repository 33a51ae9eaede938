// The notice at the foot of a window on GTK: a line that goes away by itself and may take a click
// (a download done, a page reloaded), or one that stays, with a button, while something runs (a
// download, with 取消). Its texts are set as text, never as markup.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qor::shell::gtk {

struct Notice {
  Notice() = default;
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;
  ~Notice();

  GtkWidget* box = nullptr;  // in the window's overlay, made at the first notice
  GtkWidget* label = nullptr;
  GtkWidget* button = nullptr;
  std::function<void()> clicked;  // the line's, for a notice that goes by itself
  std::function<void()> pressed;  // the button's, for one that stays
  guint timer = 0;
};

void show_notice(Notice& notice, GtkWidget* overlay, std::string_view text,
                 std::function<void()> clicked);
void show_lasting_notice(Notice& notice, GtkWidget* overlay, std::string_view text,
                         std::string_view button, std::function<void()> pressed);

// Test builds: the text shown now (empty when none), and the button while it is shown, with where
// it is (x, y, width, height within `overlay`).
struct NoticeState {
  std::string text;
  std::optional<std::string> button;
  int button_at[4] = {0, 0, 0, 0};
};
NoticeState notice_state(const Notice& notice, GtkWidget* overlay);

}  // namespace qor::shell::gtk
