#include "common/os_error.h"

#include <system_error>

namespace qor {

std::string os_error(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace qor
