/*
 * Hands out the embedded link script as an owned string.
 */
#include "links/link_script.h"

#include "common/assets.h"

namespace qor::links {

std::string link_script() {
  return std::string(assets::links_js());
}

}  // namespace qor::links
