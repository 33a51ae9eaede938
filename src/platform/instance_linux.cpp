// Where the claim lives on Linux: the user's runtime directory, which the system empties at
// logout (instance_posix.cpp holds the claim itself).
#include <cstdlib>

#include "platform/instance.h"

namespace qor::platform {

InstanceOptions instance_options() {
  InstanceOptions options;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) options.runtime_dir = dir;
  return options;
}

}  // namespace qor::platform
