#include "links/opener.h"

#include <string>
#include <vector>

#include "common/process.h"
#include "common/web_address.h"

namespace qor::links {

namespace {

#ifdef __APPLE__
const std::vector<std::string> kOpener = {"/usr/bin/open", "--"};
#else
const std::vector<std::string> kOpener = {"xdg-open"};
#endif

}  // namespace

Status open_with_system(std::string_view address) {
  std::vector<std::string> args = kOpener;
  args.emplace_back(address);
  return run_program(args, /*quiet=*/true);
}

Status open_external(std::string_view address) {
  if (!is_web_address(address)) return fail(std::string(kOnlyWebAddresses));
  return open_with_system(address);
}

}  // namespace qor::links
