// Systems without network namespaces (macOS): no guard can be made, and the tests say so and run
// unguarded, as they do on Linux without the rights to make one.
#include "network_guard.h"

namespace qor::test {

bool enter_loopback_namespace(std::string* why) {
  if (why) *why = "this system has no network namespaces";
  return false;
}

bool network_guarded() {
  return false;
}

std::uint64_t attempts_outside_loopback() {
  return 0;
}

}  // namespace qor::test
