// The parts of the platform layer that are plain string work, the same on every system.
#include "platform/platform.h"

namespace qor::platform {

namespace {

std::optional<std::string> parent(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return std::string(path.substr(0, slash));
}

}  // namespace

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
    if (!line.empty()) line += ' ';
    line += shell_quote(word);
  }
  return "do shell script " + applescript_string(line) + " with administrator privileges";
}

std::vector<std::string> FeedPlatform::keys() const {
  return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

}  // namespace qor::platform
