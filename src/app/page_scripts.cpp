#include "app/page_scripts.h"

#include <string_view>

namespace qor::assets {
std::string_view scrollbars_js();
std::string_view zoom_js();
}  // namespace qor::assets

namespace qor::app {

std::vector<std::string> main_window_scripts() {
  return {std::string(assets::scrollbars_js()), std::string(assets::zoom_js())};
}

}  // namespace qor::app
