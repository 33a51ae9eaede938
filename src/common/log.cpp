#include "common/log.h"

#include <chrono>
#include <ctime>

#include "common/file_system.h"

namespace qor {

namespace {

constexpr std::string_view kPrefix = "[qor-desktop] ";

}  // namespace

void Log::write(std::FILE* stream, const std::string& text) {
  // One write per line, flushed, so that lines from several threads never interleave and reach a
  // pipe or file at once.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  if (!file_) return;
  if (auto appended = file_->append(log_stamp(std::chrono::system_clock::now()) + text);
      !appended) {
    off(appended.error());
  }
}

void Log::off(const std::string& why) {
  file_.reset();
  std::string said = std::string(kPrefix) + std::string(kLogFileOff) + " (" + why + ")";
  if (!folder_.empty()) said += ": " + folder_;
  said += '\n';
  std::fwrite(said.data(), 1, said.size(), out_);
  std::fflush(out_);
}

void Log::line(std::string_view text) {
  std::string line(kPrefix);
  line.append(text);
  line += '\n';
  std::lock_guard lock(mutex_);
  write(out_, line);
}

void Log::fatal(std::string_view text) {
  std::string report(text);
  report += '\n';
  std::lock_guard lock(mutex_);
  write(err_, report);
}

void Log::to_file(const Result<std::string>& folder, std::string_view first, std::uint64_t limit) {
  // The stamps are local time: read the zone once, before any thread stamps a line.
  ::tzset();
  std::lock_guard lock(mutex_);
  file_.reset();
  folder_ = folder ? *folder : "";
  if (!folder) return off(folder.error());
  if (auto made = make_directories(*folder); !made) return off(made.error());
  file_.emplace(*folder, limit);
  std::string line(kPrefix);
  line.append(first);
  line += '\n';
  if (auto appended = file_->append(log_stamp(std::chrono::system_clock::now()) + line);
      !appended) {
    off(appended.error());
  }
}

std::string Log::folder() {
  std::lock_guard lock(mutex_);
  return folder_;
}

Log& process_log() {
  // Never destroyed: task threads may still log while the process ends.
  static Log* const log = new Log(stdout, stderr);
  return *log;
}

void log_line(std::string_view text) {
  process_log().line(text);
}

void log_fatal(std::string_view text) {
  process_log().fatal(text);
}

}  // namespace qor
