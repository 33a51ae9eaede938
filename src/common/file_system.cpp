#include "common/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/os_error.h"

namespace qor {

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes `name` in the directory `parent`; returns 0 or the first errno met.
int remove_at(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  const int unlink_error = errno;
  // Not a file: a directory (Linux says EISDIR, macOS EPERM). O_NOFOLLOW keeps a link that took
  // its place meanwhile from leading outside.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? unlink_error : errno;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // Names first, removals after: some file systems skip entries when a directory changes while
  // it is read.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  int first = errno;
  for (const auto& entry_name : names) {
    const int err = remove_at(::dirfd(dir.get()), entry_name.c_str());
    if (!first) first = err;
  }
  dir.reset();
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && !first) first = errno;
  return first;
}

}  // namespace

std::string temp_directory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    return is_directory(value) ? value : "/tmp";
  }
  return "/tmp";
}

Status make_directories(const std::string& path) {
  if (path.empty()) return fail(os_error(ENOENT));
  for (auto slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0777) != 0) {
      if (errno != EEXIST) return fail(os_error(errno));
      if (!is_directory(part)) return fail(os_error(ENOTDIR));
    }
    if (slash == std::string::npos) return {};
  }
}

Status remove_tree(const std::string& path) {
  if (const int err = remove_at(AT_FDCWD, path.c_str())) return fail(os_error(err));
  return {};
}

Result<std::optional<std::string>> read_small_file(const std::string& path, std::size_t limit,
                                                   std::string_view too_large) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  // Sized by the size reported, as some files are read on every call of a page; that size may be
  // stale, so the text grows as needed. One byte past the limit tells a file that is too large.
  const auto reported = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  std::string text(std::min(reported, limit) + 1, '\0');
  std::size_t have = 0;
  while (have <= limit) {
    if (have == text.size()) text.resize(std::min(text.size() * 2, limit + 1));
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) return fail(std::string(too_large));
  text.resize(have);
  return std::optional<std::string>(std::move(text));
}

Result<std::string> make_temp_directory(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return fail(os_error(errno));
  return pattern;
}

}  // namespace qor
