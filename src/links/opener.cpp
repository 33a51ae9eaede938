#include "links/opener.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/process.h"
#include "common/web_address.h"
#include "platform/platform.h"
#include "url/url.h"

namespace qor::links {

Status open_with_system(std::string_view address) {
  std::vector<std::string> args = platform::opener_command();
#ifdef QOR_TEST_HOOKS
  // macOS's opener has a fixed path: test builds run a stand-in there, so that no test opens a
  // real browser.
  if (const char* stand_in = std::getenv("QOR_TEST_OPENER")) args.front() = stand_in;
#endif
  args.emplace_back(address);
  return run_program(args, /*quiet=*/true);
}

Status open_external(std::string_view address) {
  if (!is_web_address(address)) return fail(std::string(kOnlyWebAddresses));
  return open_with_system(address);
}

bool opens_outside(std::string_view address) {
  return is_web_address(address) || address.starts_with("mailto:") || address.starts_with("tel:");
}

void open_outside(std::string_view address) {
  if (!opens_outside(address)) {
    log_line("未打开新窗口（不支持的地址）: " + url::for_log(address));
    return;
  }
  if (auto opened = open_with_system(address); !opened) {
    log_line("无法用系统默认程序打开: " + url::for_log(address) + ": " + opened.error());
  }
}

}  // namespace qor::links
