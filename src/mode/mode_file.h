// The run-mode file: reading with defaults for every failure, and writing it safely.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qor::mode {

struct ModeConfig {
  std::string mode;
  std::string server_url;
  bool operator==(const ModeConfig&) const = default;
};

ModeConfig default_config(std::string_view default_server_url);

// The accepted forms: an object with string `mode` and `serverUrl` (each once; other keys
// ignored), or an array of exactly two strings. Anything else gives nothing.
std::optional<ModeConfig> parse_config(std::string_view text);

// Never fails: an unusable file gives the default record.
ModeConfig load_config(std::string_view home, std::string_view default_server_url);

// The file's exact bytes: two-space indented object, no final line feed.
Result<std::string> serialize_config(const ModeConfig& config);

// Creates `home` (with parents) and replaces the file in it, or the file a symbolic link there
// names. The new content goes to a temporary file beside it, with the old file's permission bits,
// and is renamed into place, so a failure leaves the old file whole and no temporary file. Where
// the directory may not be written but the file may, the file is rewritten in place and synced.
Status write_config(std::string_view home, const ModeConfig& config);

}  // namespace qor::mode
