// Key combinations as the end-to-end tests name them, in xdotool's words ("ctrl+shift+Return"),
// read into what a native test driver posts: modifiers and the one character the key types. Test
// builds only use it; it is plain logic, so that Linux checks it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qor::shell {

struct KeyPress {
  // "ctrl" is the system's command modifier: Command on the Mac, where the tests' Ctrl shortcuts
  // are Command shortcuts.
  bool command = false;
  bool shift = false;
  bool option = false;
  // A character, or one of the Mac's function-key characters (U+F700 up, U+F701 down, U+F702
  // left, U+F703 right) for keys that type none.
  char32_t character = 0;
};

inline std::optional<KeyPress> parse_key_name(std::string_view combination) {
  static const std::map<std::string_view, char32_t> named = {
      {"Return", U'\r'}, {"Escape", 0x1b}, {"BackSpace", 0x7f},   {"Tab", U'\t'},
      {"space", U' '},   {"comma", U','},  {"period", U'.'},      {"minus", U'-'},
      {"plus", U'+'},    {"equal", U'='},  {"bracketleft", U'['}, {"bracketright", U']'},
      {"Up", 0xF700},    {"Down", 0xF701}, {"Left", 0xF702},      {"Right", 0xF703}};
  KeyPress key;
  std::string_view rest = combination;
  // A '+' at the end is the key itself ("ctrl++"), never a modifier's separator.
  for (auto plus = rest.find('+'); plus != std::string_view::npos && plus + 1 < rest.size();
       plus = rest.find('+')) {
    const std::string_view modifier = rest.substr(0, plus);
    if (modifier == "ctrl" || modifier == "super") {
      key.command = true;
    } else if (modifier == "shift") {
      key.shift = true;
    } else if (modifier == "alt") {
      key.option = true;
    } else {
      return std::nullopt;
    }
    rest.remove_prefix(plus + 1);
  }
  if (const auto it = named.find(rest); it != named.end()) {
    key.character = it->second;
  } else if (rest.size() == 1 && static_cast<unsigned char>(rest[0]) >= 0x20 &&
             static_cast<unsigned char>(rest[0]) < 0x7f) {
    key.character = static_cast<char32_t>(rest[0]);
  } else {
    return std::nullopt;
  }
  return key;
}

}  // namespace qor::shell
