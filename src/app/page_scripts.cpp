#include "app/page_scripts.h"

#include "common/assets.h"

namespace qor::app {

std::vector<std::string> main_window_scripts() {
  return {std::string(assets::scrollbars_js()), std::string(assets::zoom_js())};
}

}  // namespace qor::app
