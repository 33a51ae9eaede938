/*
 * Copies the embedded script assets into strings of the caller's own, which setup then moves
 * onward.
 */
#include "app/page_scripts.h"

#include "common/assets.h"

namespace qor::app {

std::vector<std::string> main_window_scripts() {
  return {std::string(assets::scrollbars_js()), std::string(assets::zoom_js())};
}

std::vector<std::string> webview_scripts() {
  return {std::string(assets::updater_js())};
}

}  // namespace qor::app
