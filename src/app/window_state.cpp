/*
 * Turns a window's frame and two display flags into a small JSON record and back, and keeps it on
 * disk. Loading is a size-limited read followed by parse_window_state, so unusable content ends as
 * no state plus a log line. Saving makes the folders, writes a temporary file and renames it over
 * the old record. The parser checks only types and range; restorable then tests the frame against
 * the minimum size and the screens present.
 */
#include "app/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/window_fit.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/os_error.h"

namespace qor::app {

namespace {

using json = nlohmann::json;

// Far beyond any desktop; keeps a doctored file from handing the window system absurd numbers.
constexpr double kFarthest = 1e5;

// Tries mkdir on each prefix that ends before a slash or at the end: "/a/b" gives "/a", then
// "/a/b". Starting at 1 skips the root slash. EEXIST counts as success, whatever has that name.
Status make_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
  }
  return {};
}

}  // namespace

std::string window_state_path(std::string_view storage_folder) {
  return std::string(storage_folder) + "/" + std::string(kWindowStateFile);
}

std::string window_state_text(const shell::WindowState& state) {
  return json{{"x", state.frame.x},           {"y", state.frame.y},
              {"width", state.frame.w},       {"height", state.frame.h},
              {"maximized", state.maximized}, {"fullscreen", state.fullscreen}}
      .dump();
}

Result<shell::WindowState> parse_window_state(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next test rejects it too.
  const json record = json::parse(text, nullptr, false);
  if (!record.is_object()) return fail("not a JSON object");
  shell::WindowState out;
  const std::pair<const char*, double*> numbers[] = {
      {"x", &out.frame.x}, {"y", &out.frame.y}, {"width", &out.frame.w}, {"height", &out.frame.h}};
  for (const auto& [key, into] : numbers) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return fail(std::string(key) + " is not a number");
    *into = it->get<double>();
    if (!std::isfinite(*into) || std::abs(*into) > kFarthest) {
      return fail(std::string(key) + " is out of range");
    }
  }
  const std::pair<const char*, bool*> flags[] = {{"maximized", &out.maximized},
                                                 {"fullscreen", &out.fullscreen}};
  for (const auto& [key, into] : flags) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_boolean())
      return fail(std::string(key) + " is not a boolean");
    *into = it->get<bool>();
  }
  return out;
}

std::optional<shell::WindowState> load_window_state(const std::string& path) {
  const auto text = read_small_file(
      path, kMaxWindowStateBytes, "larger than " + std::to_string(kMaxWindowStateBytes) + " bytes");
  // A missing file is normal before the first save, so it is not logged.
  if (text && !*text) return std::nullopt;
  auto parsed = text ? parse_window_state(**text) : Result<shell::WindowState>(fail(text.error()));
  if (!parsed) {
    log_line("窗口状态已忽略 (" + parsed.error() + "): " + path);
    return std::nullopt;
  }
  return *parsed;
}

Status save_window_state(const std::string& path, const shell::WindowState& state) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = make_folders(path.substr(0, slash)); !made) return made;
  }
  // Only a file is replaced: a FIFO, a device or a folder that the name is, or that a link of
  // that name leads to, is left as it is.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return fail(std::string(kNotRegularFile));
  }
  // Process id and counter keep concurrent saves on separate names; O_EXCL refuses a leftover of
  // the same name.
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  Status status = write_all(fd, window_state_text(state));
  // Synced before the rename, so that after a crash the final name does not stand for data never
  // written. The first error is kept, and the rename happens only without one.
  if (status && ::fsync(fd) != 0) status = fail(os_error(errno));
  if (::close(fd) != 0 && status) status = fail(os_error(errno));
  if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = fail(os_error(errno));
  if (!status) ::unlink(temp.c_str());
  return status;
}

std::optional<shell::WindowState> restorable(const std::optional<shell::WindowState>& stored,
                                             const std::vector<shell::WorkArea>& screens,
                                             shell::Size min_size) {
  if (!stored) return std::nullopt;
  const shell::Rect& f = stored->frame;
  if (f.w < min_size.width || f.h < min_size.height) return std::nullopt;
  // One screen must hold the whole window; straddling two is not enough. With a work area 1040
  // high from y 0 and a frame 30 high, y 20 and height 1000 reach 1050 and do not fit.
  for (const shell::WorkArea& s : screens) {
    if (lies_within(f, s)) return stored;
  }
  return std::nullopt;
}

}  // namespace qor::app
