// The platform layer on Linux.
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "common/os_error.h"
#include "platform/platform.h"

namespace qor::platform {

Result<std::string> executable_path() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the count it returns is what delimits the path.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return fail(os_error(errno));
  if (n == 0) return fail("the running executable has no path");
  return std::string(buf, static_cast<std::size_t>(n));
}

// The kernel ends each argument with a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments
// survive and the last NUL adds none. A file that cannot be opened gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    // Without a closing NUL, substr has already taken everything up to the end of the text; going
    // on would wrap end + 1 to 0 and start over.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

namespace {

// The mark's "key=value" lines; nothing when it is not a small regular file of its own (a link
// could lend any directory another's mark).
std::optional<std::map<std::string, std::string>> read_mark(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text(4096, '\0');
  ssize_t n = -1;
  // The checks go through the open descriptor, not the path, so the file tested is the file read.
  // A failed check leaves n at -1, and the descriptor is closed either way.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 4096) {
    n = ::read(fd, text.data(), text.size());
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  std::map<std::string, std::string> keys;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    // The first '=' splits the line: "a=b=c" stores "b=c" under "a". Nothing is trimmed, a
    // repeated key keeps its last value, and one line without '=' voids the whole mark.
    const auto eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

}  // namespace

// For the bundle "/opt/q", "/opt/q/run" passes; "/opt/q2/run" fails on the prefix with its slash,
// and "/opt/q/bin/run" on the further slash. The mark is read only after that.
BundleOwner bundle_owner(const std::string& bundle, const std::string& executable,
                         std::string_view identifier) {
  // The directory holds the executable itself, not in a folder below it.
  if (!executable.starts_with(bundle + "/") ||
      executable.find('/', bundle.size() + 1) != std::string::npos) {
    return BundleOwner::none;
  }
  const auto mark = read_mark(bundle + "/" + std::string(kAppDirMark));
  if (!mark) return BundleOwner::none;
  const auto id = mark->find("identifier");
  const auto by = mark->find("managed-by");
  if (id == mark->end() || id->second != identifier || by == mark->end() || by->second.empty()) {
    return BundleOwner::none;
  }
  // Any value but "self" counts as a package manager's name; an empty one was turned away above.
  return by->second == "self" ? BundleOwner::self : BundleOwner::package_manager;
}

std::vector<std::string> opener_command() {
  return {"xdg-open"};
}

Result<std::string> log_folder(std::string_view, std::string_view package_name) {
  // getenv gives null for an unset variable, and no std::string can be made from null.
  const char* state = std::getenv("XDG_STATE_HOME");
  auto folder = xdg_log_folder(state ? std::optional<std::string>(state) : std::nullopt,
                               user_home(), package_name);
  if (!folder) return fail("no home folder");
  return *folder;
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

Result<bool> exchange(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  // EINVAL: the file system has no exchange; ENOSYS: the kernel (before 3.15) has none.
  if (errno == EINVAL || errno == ENOSYS) return false;
  // Other errors, such as a missing path or two different file systems, are failures rather than a
  // plain false.
  return fail(os_error(errno));
}

Status flush(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL) return {};
  return fail(os_error(errno));
}

Status chdir_this_thread(const std::string& dir) {
  // Unsharing the file-system attributes detaches this thread's working directory from the
  // process's.
  if (::unshare(CLONE_FS) != 0 || ::chdir(dir.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Status utf8_this_thread() {
  // Made once and kept: every install's unpack thread takes it.
  static const locale_t utf8 = [] {
    locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return made ? made : ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t{});
  }();
  if (!utf8) return fail("no UTF-8 locale on this system");
  // uselocale returns the thread's previous locale; null means that the switch failed.
  if (!::uselocale(utf8)) return fail(os_error(errno));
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
