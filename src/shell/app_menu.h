// The standard application menu of the macOS menu bar, as data: which menus, which items in which
// order, their titles and key equivalents, and what each item does. The macOS backend turns each
// role into the AppKit action that performs it; nothing here is native.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor::shell {

enum class MenuRole {
  Separator,
  About,
  CheckForUpdates,  // Action::CheckForUpdates
  Settings,         // reported to the core as Action::Settings
  Services,         // the system's Services submenu
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Print,  // the key window's page; macOS 11+, disabled before
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Find,     // a find field over the key window's page; macOS 11+, disabled before
  Reload,   // Action::Reload
  Back,     // Action::Back
  Forward,  // Action::Forward
  FullScreen,
  Minimize,
  Zoom,
  BringAllToFront,
  ShowLog,  // Action::ShowLog
};

struct MenuItem {
  MenuRole role = MenuRole::Separator;
  std::string title;
  // The key that, with Command and `modifiers`, chooses the item; empty for none.
  std::string key;
  bool option = false;
  bool shift = false;
  bool control = false;
};

struct Menu {
  enum Kind { Application, Plain, Window, Help };
  Kind kind = Plain;
  std::string title;
  std::vector<MenuItem> items;
};

// The menu bar, left to right. `product` names the application menu's items.
std::vector<Menu> application_menus(std::string_view product);

}  // namespace qor::shell
