// The platform layer on Linux.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>

#include "common/os_error.h"
#include "platform/platform.h"

namespace qor::platform {

Result<std::string> executable_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return fail(os_error(errno));
  if (n == 0) return fail("the running executable has no path");
  return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

std::vector<std::string> opener_command() {
  return {"xdg-open"};
}

std::string elevation_tool() {
  return "pkexec";
}

std::vector<std::string> elevated_command(const std::string& tool,
                                          const std::vector<std::string>& command) {
  // pkexec runs the words as given; no shell reads them.
  std::vector<std::string> args{tool};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

Status chdir_this_thread(const std::string& dir) {
  // Unsharing the file-system attributes detaches this thread's working directory from the
  // process's.
  if (::unshare(CLONE_FS) != 0 || ::chdir(dir.c_str()) != 0) return fail(os_error(errno));
  return {};
}

FeedPlatform feed_platform() {
#if defined(__x86_64__)
  return {"linux", "x86_64", "app"};
#elif defined(__aarch64__)
  return {"linux", "aarch64", "app"};
#else
  return {"linux", "unknown", "app"};
#endif
}

}  // namespace qor::platform
