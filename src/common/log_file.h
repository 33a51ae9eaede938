// The log file beside standard output: bounded, appended in whole lines, shared safely by every
// client of the same user (a second start that hands over writes to it too).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qor {

inline constexpr std::string_view kLogFileName = "qor-desktop.log";
// The file before the current one; a rotation replaces it.
inline constexpr std::string_view kOlderLogFileName = "qor-desktop.log.1";
inline constexpr std::uint64_t kLogFileLimit = std::uint64_t{1} << 20;

class LogFile {
 public:
  // The files kLogFileName and kOlderLogFileName in `folder`; nothing is created yet.
  LogFile(std::string folder, std::uint64_t limit);

  // Appends `text` (whole lines) in one piece, under a lock that every client takes for its
  // appending and rotating, so lines never interleave. When the file would pass the limit it
  // becomes the older file first and `text` begins a new one; a single text beyond the limit
  // still goes in whole. Safe from any thread.
  Status append(std::string_view text) const;

  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
  std::string older_;
  std::uint64_t limit_;
};

// "2026-12-17 09:30:05.042 +0800 ": the local date and time of `when`, to the millisecond, with
// the offset from UTC, so lines from machines in other places can be put in order.
std::string log_stamp(std::chrono::system_clock::time_point when);

}  // namespace qor
