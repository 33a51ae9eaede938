#include "common/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/fd.h"
#include "common/os_error.h"

namespace qor {

namespace {

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

int open_for_append(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

LogFile::LogFile(std::string folder, std::uint64_t limit)
    : folder_(std::move(folder)),
      path_(join(folder_, kLogFileName)),
      older_(join(folder_, kOlderLogFileName)),
      limit_(limit) {}

Status LogFile::append(std::string_view text) const {
  // Each round that goes on follows a rotation, by this client or another; a handful is plenty.
  for (int round = 0; round < 8; ++round) {
    const Fd fd(open_for_append(path_));
    if (fd.get() < 0) return fail(os_error(errno));
    // Released when the file is closed. A file system without locks still takes each text in one
    // appending write.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) != 0) return fail(os_error(errno));
    // Another client rotated the file between our open and our lock: this one is the older file
    // now.
    if (::stat(path_.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev) {
      continue;
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    if (size > 0 && size + text.size() > limit_) {
      // Under the lock, so two clients never both rotate and lose the older file.
      if (::rename(path_.c_str(), older_.c_str()) != 0) return fail(os_error(errno));
      continue;
    }
    return write_all(fd.get(), text);
  }
  return fail("the log file kept being replaced: " + path_);
}

std::string log_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto millis = duration_cast<milliseconds>(since - secs).count();
  // Before 1970 the remainder is negative; the stamp counts forward from the second below.
  if (millis < 0) {
    millis += 1000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  if (!::localtime_r(&t, &local)) return "";
  char date[32];
  char offset[8];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03d %s ", date, static_cast<int>(millis), offset);
  return out;
}

}  // namespace qor
