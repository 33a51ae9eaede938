#include "links/link_script.h"

#include <string_view>

namespace qor::assets {
std::string_view links_js();
}  // namespace qor::assets

namespace qor::links {

std::string link_script() {
  return std::string(assets::links_js());
}

}  // namespace qor::links
