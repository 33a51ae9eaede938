/*
 * Turns a suggested name into a free place in a folder, then moves a download through its stages
 * by renames. reserve_download creates an empty placeholder at the final path and a hidden partial
 * file beside it. land_download moves the ".landed" file onto the partial, so it has to run before
 * complete_download, which moves the partial onto the placeholder; discard_download clears up
 * instead.
 */
#include "shell/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_system.h"
#include "common/os_error.h"
#include "common/utf8.h"

namespace qor::shell {

namespace {

// In bytes. With " (9999)", the leading dot, ".part" and ".landed" added, the longest name is 200
// + 7 + 1 + 5 + 7 = 220 bytes, under the usual limit of 255.
constexpr std::size_t kMaxName = 200;

// Cuts `text` to at most `size` bytes without splitting a character.
std::string_view cut(std::string_view text, std::size_t size) {
  // Past this check text[size] is in range; a continuation byte there means the cut would split a
  // character, so the loop steps back.
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

// Creates `path` only if nothing is there, not even a dangling link.
int create_new(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (const char c : utf8::lossy(suggested)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    name += c;
  }
  // Leading dots would hide the file, or name the folder itself; blanks fool the eye.
  const auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? "" : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) return "download";
  if (name.size() <= kMaxName) return name;
  const auto dot = name.rfind('.');
  // An ending of up to 16 bytes, dot included, survives the cut: 300 ASCII bytes ending in ".pdf"
  // become the first 196 plus ".pdf".
  const std::string_view extension = dot != std::string::npos && name.size() - dot <= 16
                                         ? std::string_view(name).substr(dot)
                                         : std::string_view();
  return std::string(cut(name, kMaxName - extension.size())) + std::string(extension);
}

Result<Download> reserve_download(const std::string& folder, std::string_view suggested,
                                  const std::vector<Download>& held) {
  if (auto made = make_directories(folder); !made) return fail(made.error());
  const std::string name = safe_file_name(suggested);
  const auto dot = name.rfind('.');
  // Only the last dot splits, so a taken "a.tar.gz" leads to "a.tar (1).gz".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? "" : name.substr(stem.size());
  for (int i = 0; i < 10000; ++i) {
    const std::string candidate = i == 0 ? name : stem + " (" + std::to_string(i) + ")" + extension;
    const std::string path = folder + "/" + candidate;
    const std::string partial = folder + "/." + candidate + ".part";
    // Names in `held` are passed over even if their files are gone from disk.
    if (std::any_of(held.begin(), held.end(),
                    [&](const Download& d) { return d.path == path || d.partial == partial; })) {
      continue;
    }
    const int fd = create_new(path);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(os_error(errno));
    }
    ::close(fd);
    const int part = create_new(partial);
    if (part < 0) {
      // Saved first because unlink may overwrite errno.
      const int err = errno;
      ::unlink(path.c_str());
      if (err == EEXIST) continue;
      return fail(os_error(err));
    }
    ::close(part);
    return Download{path, partial};
  }
  return fail("no free file name for " + name);
}

std::string landing_path(const Download& download) {
  return download.partial + ".landed";
}

Status complete_download(const Download& download) {
  // The rename replaces the placeholder in one step, with no moment when the name is free.
  if (::rename(download.partial.c_str(), download.path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Status land_download(const Download& download) {
  if (::rename(landing_path(download).c_str(), download.partial.c_str()) != 0) {
    return fail(os_error(errno));
  }
  return {};
}

void drop_landed(const Download& download) {
  ::unlink(landing_path(download).c_str());
}

void discard_download(const Download& download) {
  ::unlink(download.partial.c_str());
  drop_landed(download);
  // Only the empty placeholder: should anything else be there by now, it is not ours.
  struct stat info {};
  // lstat examines a link itself, so a link at this path is not a regular file and stays.
  if (::lstat(download.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    ::unlink(download.path.c_str());
  }
}

}  // namespace qor::shell
