// Where the claim lives on macOS (instance_posix.cpp holds the claim itself). Launch Services
// keeps one instance of a bundle only for the launches that go through it: the updater's restart,
// `open -n` and a start of the executable itself do not, so the client holds its own claim.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/instance.h"

namespace qor::platform {

InstanceOptions instance_options() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user ? user->pw_dir : nullptr;
  }
  return home ? home_instance_options(home) : InstanceOptions{};
}

}  // namespace qor::platform
