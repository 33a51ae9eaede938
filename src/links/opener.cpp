#include "links/opener.h"

#include <string>
#include <vector>

#include "common/process.h"
#include "common/web_address.h"
#include "platform/platform.h"

namespace qor::links {

Status open_with_system(std::string_view address) {
  std::vector<std::string> args = platform::opener_command();
  args.emplace_back(address);
  return run_program(args, /*quiet=*/true);
}

Status open_external(std::string_view address) {
  if (!is_web_address(address)) return fail(std::string(kOnlyWebAddresses));
  return open_with_system(address);
}

}  // namespace qor::links
