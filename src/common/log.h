// The client's own log lines: standard output, one line each, flushed at once; and, once the log
// file is on, that file too, each line with the local date and time in front.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/log_file.h"
#include "common/result.h"

namespace qor {

// The one line that says the file is off: "[qor-desktop] " + kLogFileOff + " (" + why + ")",
// then ": " and the folder when there is one.
inline constexpr std::string_view kLogFileOff = "日志文件已关闭";

// The log's writer over two streams: the process's own ones (the functions below), or a test's.
// Safe from any thread.
class Log {
 public:
  Log(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  // "[qor-desktop] " + text + "\n" to `out`, and to the file when it is on.
  void line(std::string_view text);
  // text + "\n" to `err`, and to the file when it is on.
  void fatal(std::string_view text);
  // Turns the file on in `folder` (made when missing), beginning with `first`, a line of the file
  // alone; or leaves it off with one line on `out` that says why. When a later append fails, the
  // file goes off for good with such a line. Standard output never changes otherwise.
  void to_file(const Result<std::string>& folder, std::string_view first,
               std::uint64_t limit = kLogFileLimit);
  // The folder `to_file` was given, on or off; empty when there was none.
  std::string folder();

 private:
  void write(std::FILE* stream, const std::string& text);
  void off(const std::string& why);

  std::mutex mutex_;
  std::FILE* out_;
  std::FILE* err_;
  std::optional<LogFile> file_;
  std::string folder_;
};

// The process's log, on standard output and standard error.
Log& process_log();

// process_log().line(text).
void log_line(std::string_view text);
// process_log().fatal(text): a report before the process ends.
void log_fatal(std::string_view text);

}  // namespace qor
