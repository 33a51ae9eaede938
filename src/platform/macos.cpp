// The platform layer on macOS. Written from Apple's documentation; not compiled on Linux.
#include <crt_externs.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <unistd.h>
#include <xlocale.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/os_error.h"
#include "platform/platform.h"

// Gives the calling thread a working directory of its own (macOS 10.12+); declared by no public
// header.
extern "C" int pthread_chdir_np(const char* path);

namespace qor::platform {

Result<std::string> executable_path() {
  // The path may be longer than any fixed buffer; a first call that fails reports the size.
  std::uint32_t size = 1024;
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    buf.assign(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) {
      return fail("the running executable's path could not be read");
    }
  }
  if (const auto end = buf.find('\0'); end != std::string::npos) buf.resize(end);
  // The path may name a symbolic link (dyld's documentation says so); the bundle and the restart
  // need the file itself, as Linux's /proc/self/exe gives it.
  char* real = ::realpath(buf.c_str(), nullptr);
  if (!real) return buf;
  std::string out = real;
  std::free(real);
  return out;
}

std::vector<std::string> own_arguments() {
  const int argc = *_NSGetArgc();
  char** argv = *_NSGetArgv();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::vector<std::string> opener_command() {
  // The addresses handed over always begin with a scheme, never with "-"; the "--" ends the
  // options all the same.
  return {"/usr/bin/open", "--"};
}

Result<std::string> log_folder(std::string_view product_name, std::string_view) {
  auto folder = macos_log_folder(user_home(), product_name);
  if (!folder) return fail("no home folder");
  return *folder;
}

std::string elevation_tool() {
  return "/usr/bin/osascript";
}

std::vector<std::string> elevated_command(const std::string& tool,
                                          const std::vector<std::string>& command) {
  // "do shell script" takes one command line: every word goes in shell-quoted.
  return {tool, "-e", admin_applescript(command)};
}

Result<bool> exchange(const std::string& a, const std::string& b) {
  // renamex_np is there from 10.12 on, below every system this client runs on.
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return true;
  // ENOTSUP: the file system cannot swap (HFS+ and APFS can).
  if (errno == ENOTSUP || errno == EINVAL) return false;
  return fail(os_error(errno));
}

Status flush(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  // Some file systems have no full flush; an ordinary one is what they offer.
  if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP) return {};
  return fail(os_error(errno));
}

Status chdir_this_thread(const std::string& dir) {
  if (pthread_chdir_np(dir.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Status utf8_this_thread() {
  // "UTF-8" is the system's own name for the character type alone (newlocale(3), xlocale(3));
  // made once and kept: every install's unpack thread takes it.
  static const locale_t utf8 = [] {
    locale_t made = ::newlocale(LC_CTYPE_MASK, "UTF-8", locale_t{});
    return made ? made : ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t{});
  }();
  if (!utf8) return fail("no UTF-8 locale on this system");
  if (!::uselocale(utf8)) return fail(os_error(errno));
  return {};
}

FeedPlatform feed_platform() {
#if defined(__x86_64__)
  return {"darwin", "x86_64", "app"};
#elif defined(__aarch64__)
  return {"darwin", "aarch64", "app"};
#else
  return {"darwin", "unknown", "app"};
#endif
}

BundleOwner bundle_owner(const std::string& bundle, const std::string& executable,
                         std::string_view) {
  // Only an application bundle is the client's own; a folder such as /usr/local/bin never is.
  if (!bundle.ends_with(".app") || !executable.starts_with(bundle + "/Contents/MacOS/")) {
    return BundleOwner::none;
  }
  return BundleOwner::self;
}

}  // namespace qor::platform
