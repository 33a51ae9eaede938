// The parts of the platform layer that are plain string work, the same on every system.
#include "platform/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qor::platform {

namespace {

// "/a/b" gives "/a" and "/a" gives "/", while "/" itself and a name without a slash have no
// parent.
std::optional<std::string> parent(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return std::string(path.substr(0, slash));
}

std::string joined(std::string dir, std::string_view name) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir.append(name);
  return dir;
}

}  // namespace

// From "/x/Q.app/Contents/MacOS/q" the first step gives "/x/Q.app/Contents/MacOS" and two more
// give "/x/Q.app".
std::optional<std::string> bundle_path_of(std::string_view executable) {
  auto dir = parent(executable);
  if (!dir) return std::nullopt;
  if (dir->find("Contents/MacOS") != std::string::npos) {
    dir = parent(*dir);
    if (dir) dir = parent(*dir);
  }
  return dir;
}

bool translocated(std::string_view path) {
  // /var is a link to /private/var: the path may come either way.
  for (const std::string_view root : {"/private/var/folders/", "/var/folders/"}) {
    // The search starts on the root's own last slash, so an "AppTranslocation" folder directly
    // below the root matches too.
    if (path.starts_with(root) &&
        path.find("/AppTranslocation/", root.size() - 1) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped quote
      // and opens again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string applescript_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string admin_applescript(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& word : command) {
    // A quoted word has at least its two quotes, so the line is empty only before the first word,
    // even if that word is "".
    if (!line.empty()) line += ' ';
    line += shell_quote(word);
  }
  // The quotings nest, the shell's inside AppleScript's, since AppleScript reads the text first:
  // a"b becomes 'a"b' and then "'a\"b'".
  return "do shell script " + applescript_string(line) + " with administrator privileges";
}

std::optional<std::string> macos_log_folder(const std::optional<std::string>& home,
                                            std::string_view product_name) {
  if (!home || home->empty()) return std::nullopt;
  return joined(joined(*home, "Library/Logs"), product_name);
}

std::optional<std::string> xdg_log_folder(const std::optional<std::string>& xdg_state_home,
                                          const std::optional<std::string>& home,
                                          std::string_view package_name) {
  // An absolute XDG folder is enough by itself; the home may then be missing.
  if (xdg_state_home && xdg_state_home->starts_with('/')) {
    return joined(*xdg_state_home, package_name);
  }
  if (!home || home->empty()) return std::nullopt;
  return joined(joined(*home, ".local/state"), package_name);
}

std::optional<std::string> user_home() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  // sysconf returns -1 when it has no size to suggest, hence the fallback.
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
  // tested. The entry's strings live in `buf`, so the folder is copied out before returning.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// For example "linux-x86_64-app", then "linux-x86_64".
std::vector<std::string> FeedPlatform::keys() const {
  return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

}  // namespace qor::platform
