// The run-mode file: reading with defaults for every failure, and writing it safely.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_system.h"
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

// The most a run-mode file may hold; a record is a few hundred bytes.
inline constexpr std::size_t kConfigFileLimit = 64 * 1024;

// Why a run-mode file could not be used, for the log.
using qor::kNotRegularFile;
inline constexpr std::string_view kFileTooLarge = "超过 64 KiB";
inline constexpr std::string_view kNotARecord = "内容不是有效的运行模式记录";

struct LoadedConfig {
  ModeConfig config;
  // Why a file that is there could not be used, so the default record stands in; nothing when
  // the file was read, or when there is none.
  std::optional<std::string> unusable;
};

// Never fails: an unusable file gives the default record. Only a regular file is read, opened
// without blocking (a FIFO or a device in its place is never waited on), and only up to
// kConfigFileLimit.
LoadedConfig read_config(std::string_view home, std::string_view default_server_url);
ModeConfig load_config(std::string_view home, std::string_view default_server_url);

// The file's exact bytes: two-space indented object, no final line feed.
Result<std::string> serialize_config(const ModeConfig& config);

// Creates `home` (with parents) and replaces the file in it, or the file a symbolic link there
// names. The new content goes to a temporary file beside it, with the old file's permission bits,
// and is renamed into place, so a failure leaves the old file whole and no temporary file. Where
// the directory may not be written but the file may, the file is rewritten in place and synced.
Status write_config(std::string_view home, const ModeConfig& config);

}  // namespace qor::mode
