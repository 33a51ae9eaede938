// One instance on macOS: Launch Services keeps one instance of an application bundle and
// re-activates it when the user opens the bundle again, so there is nothing to hold here.
#include "platform/instance.h"

#include <utility>

namespace qor::platform {

struct InstanceClaim::State {};

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceClaim::~InstanceClaim() = default;

Status InstanceClaim::serve(std::function<void()>) {
  return {};
}

InstanceOptions instance_options() {
  return {};
}

Claim claim_instance(std::string_view, const InstanceOptions&) {
  return {Claim::First, "",
          std::make_unique<InstanceClaim>(std::make_unique<InstanceClaim::State>())};
}

}  // namespace qor::platform
