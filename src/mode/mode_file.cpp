#include "mode/mode_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/file_system.h"
#include "common/json_text.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "mode/home.h"

namespace qor::mode {

using json = nlohmann::json;

ModeConfig default_config(std::string_view default_server_url) {
  return {"server", std::string(default_server_url)};
}

namespace {

// Reads the record straight from the parser's events: no document is built, so neither a huge
// nor a deeply nested file costs more than a pass over its bytes.
class ConfigReader : public json::json_sax_t {
 public:
  std::optional<ModeConfig> result() const {
    if (top_ == Top::Object && seen_mode_ && seen_url_) return config_;
    if (top_ == Top::Array && strings_ == 2) return config_;
    return std::nullopt;
  }

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& s) override { return value(&s); }
  bool binary(binary_t&) override { return value(nullptr); }

  bool start_object(std::size_t) override { return open(Top::Object); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    if (k == "mode") {
      if (seen_mode_) return false;  // a key twice
      seen_mode_ = true;
      field_ = Field::Mode;
    } else if (k == "serverUrl") {
      if (seen_url_) return false;
      seen_url_ = true;
      field_ = Field::ServerUrl;
    } else {
      field_ = Field::Other;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Top { None, Object, Array };
  enum class Field { Other, Mode, ServerUrl };

  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1 && !value(nullptr)) {
      return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  // A value at the top level, or directly in the top-level container; deeper ones are skipped.
  bool value(const std::string* s) {
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    if (top_ == Top::Array) {
      if (!s || strings_ == 2) return false;
      (strings_++ == 0 ? config_.mode : config_.server_url) = *s;
      return true;
    }
    if (field_ == Field::Other) return true;
    if (!s) return false;
    (field_ == Field::Mode ? config_.mode : config_.server_url) = *s;
    return true;
  }

  Top top_ = Top::None;
  Field field_ = Field::Other;
  int depth_ = 0;
  int strings_ = 0;
  bool seen_mode_ = false;
  bool seen_url_ = false;
  ModeConfig config_;
};

}  // namespace

std::optional<ModeConfig> parse_config(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the file format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF") || !utf8::valid(text)) return std::nullopt;
  ConfigReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return reader.result();
}

LoadedConfig read_config(std::string_view home, std::string_view default_server_url) {
  const auto text = read_small_file(config_path(home), kConfigFileLimit, kFileTooLarge);
  if (!text) return {default_config(default_server_url), text.error()};
  if (!*text) return {default_config(default_server_url), std::nullopt};
  if (auto config = parse_config(**text)) return {*config, std::nullopt};
  return {default_config(default_server_url), std::string(kNotARecord)};
}

ModeConfig load_config(std::string_view home, std::string_view default_server_url) {
  return read_config(home, default_server_url).config;
}

Result<std::string> serialize_config(const ModeConfig& config) {
  const auto literal = [](const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::strict);
  };
  try {
    return "{\n  \"mode\": " + literal(config.mode) +
           ",\n  \"serverUrl\": " + literal(config.server_url) + "\n}";
  } catch (const json::exception& e) {
    return fail(json_error_text(e));
  }
}

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p, reporting the system's own error for the directory asked for: the parents are made
// only when it is they that are missing, so a regular file in the way gives "File exists".
Status create_directories(const std::string& dir, int depth = 0) {
  if (dir.empty() || ::mkdir(dir.c_str(), 0777) == 0) return {};
  const int err = errno;
  if (err == ENOENT && depth < 4096) {
    std::size_t end = dir.find_last_not_of('/');
    end = end == std::string::npos ? std::string::npos : dir.find_last_of('/', end);
    if (end != std::string::npos) {
      const std::string parent = dir.substr(0, end == 0 ? 1 : end);
      if (parent != dir) {
        if (auto made = create_directories(parent, depth + 1); !made) return made;
        if (::mkdir(dir.c_str(), 0777) == 0) return {};
        const int again = errno;
        if (again == EEXIST && is_directory(dir)) return {};
        return fail(os_error(again));
      }
    }
  }
  if (is_directory(dir)) return {};
  return fail(os_error(err));
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write should land in: through any chain of symbolic links, so that a link the user
// made to keep the file elsewhere stays a link.
Result<std::string> resolve_links(std::string path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops == 40) return fail(os_error(ELOOP));
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail(os_error(errno));
    target.resize(static_cast<std::size_t>(n));
    path = target.starts_with('/') ? target : parent_of(path) + "/" + target;
  }
}

Status close_checked(int fd, Status status) {
  if (::close(fd) != 0 && status) return fail(os_error(errno));
  return status;
}

// The write before the temporary file came in, for a home whose directory only the file itself
// may be written in: truncate, write, sync.
Status write_in_place(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  Status status = write_all(fd, text);
  if (status && ::fsync(fd) != 0) status = fail(os_error(errno));
  return close_checked(fd, status);
}

}  // namespace

Status write_config(std::string_view home, const ModeConfig& config) {
  if (auto made = create_directories(std::string(home)); !made) return made;
  const auto text = serialize_config(config);
  if (!text) return fail(text.error());
  const auto path = resolve_links(config_path(home));
  if (!path) return fail(path.error());

  struct stat existing {};
  const bool found = ::stat(path->c_str(), &existing) == 0;
  // The rename would put the record in place of a FIFO or a device the name leads to (as root,
  // /dev/zero itself); a directory is left to the rename's own error.
  if (found && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
    return fail(*path + " " + std::string(kNotRegularFile));
  }
  const bool exists = found && S_ISREG(existing.st_mode);
  const std::string dir = parent_of(*path);
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir + "/." + std::string(kConfigFileName) + "." + std::to_string(getpid()) + "." +
           std::to_string(counter++);
    // 0666 so that the umask alone decides, as for a file created in place.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      return write_in_place(*path, *text);
    }
    if (errno != EEXIST || attempt > 100) return fail(os_error(errno));
  }
  Status status = write_all(fd, *text);
  if (status && exists) {
    // Allowed to fail: only a privileged process can give the file back to its owner.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
    }
    if (::fchmod(fd, existing.st_mode & 07777) != 0) status = fail(os_error(errno));
  }
  if (status && ::fsync(fd) != 0) status = fail(os_error(errno));
  status = close_checked(fd, status);
  if (status && ::rename(temp.c_str(), path->c_str()) != 0) status = fail(os_error(errno));
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }
  // Allowed to fail: the rename is done; syncing the directory only hurries it to the disk.
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return status;
}

}  // namespace qor::mode
