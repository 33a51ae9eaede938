/*
 * Builds the whole menu bar as plain values in one nested initializer, with the product name
 * worked into the application menu's title and three of its items. Each entry goes through a small
 * helper that fills in an absent key and unset modifiers. No state is kept, so each call returns a
 * fresh, independent list whose order is the order on screen.
 */
#include "shell/app_menu.h"

#include <utility>

namespace qor::shell {

namespace {

// The three flags are positional and follow MenuItem's field order; a call that needs a later one
// must spell out those before it, as Redo does for shift.
MenuItem item(MenuRole role, std::string title, std::string key = "", bool option = false,
              bool shift = false, bool control = false) {
  return {role, std::move(title), std::move(key), option, shift, control};
}

}  // namespace

std::vector<Menu> application_menus(std::string_view product_name) {
  const std::string product(product_name);
  // One value serves every group, as the braced lists copy their elements.
  const MenuItem separator = item(MenuRole::Separator, "");
  using R = MenuRole;
  return {
      {Menu::Application,
       product,
       {item(R::About, "关于 " + product), item(R::CheckForUpdates, "检查更新…"), separator,
        item(R::Settings, "设置…", ","), separator, item(R::Services, "服务"), separator,
        item(R::Hide, "隐藏 " + product, "h"),
        item(R::HideOthers, "隐藏其他", "h", /*option=*/true), item(R::ShowAll, "全部显示"),
        separator, item(R::Quit, "退出 " + product, "q")}},
      {Menu::Plain,
       "文件",
       {item(R::CloseWindow, "关闭窗口", "w"), separator, item(R::Print, "打印…", "p")}},
      // Without these items Command-C, -V, -X, -A and -Z never reach a web view.
      {Menu::Plain,
       "编辑",
       {item(R::Undo, "撤销", "z"), item(R::Redo, "重做", "z", false, /*shift=*/true), separator,
        item(R::Cut, "剪切", "x"), item(R::Copy, "拷贝", "c"), item(R::Paste, "粘贴", "v"),
        item(R::SelectAll, "全选", "a"), separator, item(R::Find, "查找…", "f")}},
      // No zoom items: Command with =, - and 0 belong to the pages' zoom script.
      {Menu::Plain,
       "显示",
       {item(R::Reload, "重新载入", "r"), item(R::Back, "后退", "["), item(R::Forward, "前进", "]"),
        separator, item(R::FullScreen, "进入全屏幕", "f", false, false, /*control=*/true)}},
      {Menu::Window,
       "窗口",
       {item(R::Minimize, "最小化", "m"), item(R::Zoom, "缩放"), separator,
        item(R::BringAllToFront, "前置全部窗口"), separator, item(R::CloseWindow, "关闭窗口")}},
      {Menu::Help, "帮助", {item(R::ShowLog, "显示日志…")}},
  };
}

}  // namespace qor::shell
