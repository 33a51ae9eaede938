#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "common/file_system.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/process.h"
#include "config/config.h"

namespace qor::update {

// The new directory is copied beside the old one first (the unpacked one may lie on another file
// system), so that the swap is one step there. It takes the old one's owner: unpacked by the
// user, it would otherwise put a folder that anyone may run into a place only administrators may
// change, writable by that user. The client's executable does the exchange only when no one but
// root or the old directory's owner may change it: otherwise the two renames. What an
// interrupted run of this script left is removed first; the client holds the install lock
// meanwhile.
const std::string_view kReplaceScript =
    "parent=$(dirname -- \"$1\") || exit 1\n"
    "owner=$(ls -ldn -- \"$1\" | awk '{print $3\":\"$4}') || exit 1\n"
    "for left in \"$parent\"/.qor-update-package-??????; do\n"
    "  if [ -d \"$left\" ] && [ ! -L \"$left\" ]; then rm -rf -- \"$left\"; fi\n"
    "done\n"
    "holder=$(mktemp -d \"$parent/.qor-update-package-XXXXXX\") || exit 1\n"
    "new=\"$holder/app\"\n"
    "if ! { cp -R -p -- \"$2\" \"$new\" && chown -R -- \"$owner\" \"$new\"; }; then\n"
    "  rm -rf -- \"$holder\"; exit 1\n"
    "fi\n"
    "status=3\n"
    "if [ -n \"$3\" ] && [ -f \"$3\" ] && [ ! -L \"$3\" ]; then\n"
    "  writable=$(ls -ln -- \"$3\" | awk '{print substr($1, 6, 1) substr($1, 9, 1)}')\n"
    "  uid=$(ls -ln -- \"$3\" | awk '{print $3}')\n"
    "  if [ \"$writable\" = -- ] && { [ \"$uid\" = 0 ] || [ \"$uid\" = \"${owner%%:*}\" ]; }; "
    "then\n"
    "    \"$3\" --exchange-directories \"$new\" \"$1\"; status=$?\n"
    "  fi\n"
    "fi\n"
    "if [ $status = 3 ]; then\n"
    "  sync\n"
    "  mv -- \"$1\" \"$holder/old\" || { rm -rf -- \"$holder\"; exit 1; }\n"
    "  if ! mv -- \"$new\" \"$1\"; then mv -- \"$holder/old\" \"$1\"; rm -rf -- \"$holder\"; exit "
    "1; fi\n"
    "  sync\n"
    "elif [ $status != 0 ]; then\n"
    "  rm -rf -- \"$holder\"; exit 1\n"
    "fi\n"
    "rm -rf -- \"$holder\"\n";

std::vector<std::string> replace_command(const std::string& bundle, const std::string& unpacked,
                                         const std::string& helper) {
  return {"/bin/sh", "-c",  std::string(kReplaceScript), "qor-desktop-update", bundle,
          unpacked,  helper};
}

namespace {

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Beside the bundle when we may write there, so that the swap is one step on one file system;
// otherwise in the system's temporary location (and the elevated step copies it beside).
Result<std::string> make_temp_dir(const std::string& bundle_path, std::string_view prefix,
                                  bool* beside = nullptr) {
  if (auto made = make_temp_directory(parent_of(bundle_path), std::string(prefix))) {
    if (beside) *beside = true;
    return made;
  }
  if (beside) *beside = false;
  return make_temp_directory(temp_directory(), std::string(prefix.substr(1)));
}

// Removes a temporary directory when the install ends, unless told to keep it.
struct TempDir {
  std::string path;
  bool keep = false;
  ~TempDir() {
    // A leftover in the temporary location is harmless.
    if (!keep && !path.empty()) (void)remove_tree(path);
  }
};

// Test builds end the process at a named step (QOR_TEST_INSTALL_STOP_AT), as a forced quit or a
// power cut would, and can pretend that the system has no exchange.
#ifdef QOR_TEST_HOOKS
void stop_at(std::string_view step) {
  const char* at = std::getenv("QOR_TEST_INSTALL_STOP_AT");
  if (at && step == at) {
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
  }
}
bool exchange_refused() {
  return std::getenv("QOR_TEST_INSTALL_WITHOUT_EXCHANGE") != nullptr;
}
#else
void stop_at(std::string_view) {}
bool exchange_refused() {
  return false;
}
#endif

// Holds the install lock: an exclusive lock on the bundle's folder, which outlives every swap.
class FolderLock {
 public:
  FolderLock(const std::string& folder, bool wait) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    int r;
    do {
      r = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    held_ = r == 0;
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A write error in plain words: a full disk as such, anything else as the system says it.
std::string write_error(int err, std::string fallback) {
  if (err == ENOSPC || err == EDQUOT) return std::string(kDiskFull);
  if (err > 0) return os_error(err);
  return fallback;
}

// The entry's path without its first component. Absolute paths and ".." never pass: they could
// only mean to write outside the unpack directory.
Result<std::string> strip_first(const char* raw) {
  if (!raw) return fail("The package holds an entry without a name");
  const std::string_view path = raw;
  if (path.starts_with('/')) {
    return fail("The package holds an entry with an absolute path: " + std::string(path));
  }
  std::string rest;
  bool first = true;
  for (std::string_view left = path; !left.empty();) {
    const auto slash = left.find('/');
    const auto part = left.substr(0, slash);
    left = slash == std::string_view::npos ? std::string_view{} : left.substr(slash + 1);
    if (part == "..") {
      return fail("The package holds an entry that leaves its directory: " + std::string(path));
    }
    if (part.empty() || part == ".") continue;
    if (first) {
      first = false;
      continue;
    }
    if (!rest.empty()) rest += '/';
    rest += part;
  }
  return rest;
}

// Refuses a path (relative to the unpack directory) whose parent directories include a link:
// writing there could land anywhere.
Status no_link_on_the_way(const std::string& path, const std::string& whole) {
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    struct stat st {};
    const std::string dir = path.substr(0, slash);
    if (::lstat(dir.c_str(), &st) != 0) return {};  // not there yet: it will be a directory
    if (S_ISLNK(st.st_mode)) {
      return fail("The package holds an entry that would be written through a link: " + whole);
    }
    if (!S_ISDIR(st.st_mode)) {
      return fail("The package holds an entry below something that is not a directory: " + whole);
    }
  }
  return {};
}

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "the package could not be unpacked";
}
std::string archive_write_error(archive* a) {
  return write_error(archive_errno(a), archive_error(a));
}

// What the archive says a regular file holds: its size and a digest of its bytes.
using Digest = std::array<unsigned char, crypto_generichash_BYTES>;
struct Expected {
  std::uint64_t size = 0;
  Digest digest{};
};
// Path (relative to the unpacked bundle) -> what the file there must hold.
using Manifest = std::map<std::string, Expected>;

// Unpacks with the working directory at `dir`, so that libarchive's secure flags apply to
// relative paths. Runs on a thread whose working directory is its own.
Result<Manifest> unpack_here(int fd, const std::string& dir) {
  if (auto ok = platform::chdir_this_thread(dir); !ok) return fail(ok.error());
  // Names are UTF-8 and libarchive converts them through the locale, "C" in a Mac client (its
  // libarchive has no iconv either): in a UTF-8 one it keeps them. Without it, ASCII names still
  // unpack and others fail with libarchive's text.
  (void)platform::utf8_this_thread();
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(os_error(errno));
  if (sodium_init() < 0) return fail("the digest library could not be started");

  std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, ArchiveWriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  if (archive_read_open_fd(in.get(), fd, 1 << 16) != ARCHIVE_OK)
    return fail(archive_error(in.get()));

  mode_t top_mode = 0755;
  std::optional<timespec> top_mtime;
  Manifest manifest;
  std::size_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(archive_error(in.get()));
    if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return fail("The package is not a gzip-compressed tar archive");
    }
    const char* name = archive_entry_pathname_utf8(entry);
    auto rest = strip_first(name);
    if (!rest) return fail(rest.error());
    const auto type = archive_entry_filetype(entry);
    const char* link = archive_entry_hardlink_utf8(entry);
    if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK && !link) {
      return fail("The package holds an entry of a kind that an application does not have: " +
                  std::string(name));
    }
    if (rest->empty()) {
      if (type != AE_IFDIR) {
        return fail("The package's top-level entry is not a directory: " + std::string(name));
      }
      top_mode = archive_entry_perm(entry) & 01777;
      if (archive_entry_mtime_is_set(entry)) {
        top_mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
      }
      continue;
    }
    if (auto ok = no_link_on_the_way(*rest, name); !ok) return fail(ok.error());
    archive_entry_set_pathname_utf8(entry, rest->c_str());
    std::optional<std::string> target;
    if (link) {
      auto stripped = strip_first(link);
      if (!stripped) return fail(stripped.error());
      if (stripped->empty()) {
        return fail("The package holds a hard link to its top-level directory: " +
                    std::string(name));
      }
      if (auto ok = no_link_on_the_way(*stripped, link); !ok) return fail(ok.error());
      archive_entry_set_hardlink_utf8(entry, stripped->c_str());
      target = *stripped;
    }
    // Every write is checked: libarchive reports a failed write as a warning and then extends the
    // short file to its size, which would pass for a whole one.
    if (archive_write_header(out.get(), entry) < ARCHIVE_OK) {
      return fail(archive_write_error(out.get()));
    }
    Expected expected;
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, expected.digest.size());
    const bool has_data = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0;
    if (has_data) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      std::uint64_t end = 0;
      for (;;) {
        const int d = archive_read_data_block(in.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return fail(archive_error(in.get()));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_OK) {
          return fail(archive_write_error(out.get()));
        }
        // Sparse entries leave holes between blocks: they read as zeros.
        static const unsigned char zeros[4096] = {};
        for (auto at = end; at < static_cast<std::uint64_t>(offset);) {
          const auto n = std::min<std::uint64_t>(sizeof zeros, offset - at);
          crypto_generichash_update(&hash, zeros, n);
          at += n;
        }
        crypto_generichash_update(&hash, static_cast<const unsigned char*>(block), size);
        end = static_cast<std::uint64_t>(offset) + size;
      }
      expected.size = static_cast<std::uint64_t>(archive_entry_size(entry));
      for (auto at = end; at < expected.size;) {
        static const unsigned char zeros[4096] = {};
        const auto n = std::min<std::uint64_t>(sizeof zeros, expected.size - at);
        crypto_generichash_update(&hash, zeros, n);
        at += n;
      }
    }
    crypto_generichash_final(&hash, expected.digest.data(), expected.digest.size());
    if (archive_write_finish_entry(out.get()) < ARCHIVE_OK) {
      return fail(archive_write_error(out.get()));
    }
    if (target && !has_data) {
      // A hard link holds what its target holds.
      if (const auto it = manifest.find(*target); it != manifest.end()) {
        const Expected same = it->second;
        manifest[*rest] = same;
      }
    } else if (type == AE_IFREG || target) {
      manifest[*rest] = expected;
      if (target) manifest[*target] = expected;
    } else {
      manifest.erase(*rest);
    }
    ++written;
    if (written == 1) stop_at("unpacking");
  }
  // Directory times and modes are set here, after their contents.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_write_error(out.get()));
  if (written == 0) return fail("The package holds no files");

  if (::chmod(".", top_mode) != 0) return fail(os_error(errno));
  if (top_mtime) {
    const timespec times[2] = {{0, UTIME_OMIT}, *top_mtime};
    if (::utimensat(AT_FDCWD, ".", times, 0) != 0) return fail(os_error(errno));
  }
  return manifest;
}

// The digest of the file `path` as it reads now.
Result<Digest> digest_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  crypto_generichash_state hash;
  Digest digest{};
  crypto_generichash_init(&hash, nullptr, 0, digest.size());
  std::array<unsigned char, 1 << 16> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    crypto_generichash_update(&hash, buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  crypto_generichash_final(&hash, digest.data(), digest.size());
  return digest;
}

// The unpacked tree against the archive: every regular file there with the size the archive
// gives it, and the executable that the restart starts there, executable, with exactly the
// archive's bytes.
Status verify(const std::string& dir, const Manifest& manifest, const std::string& executable) {
  for (const auto& [path, expected] : manifest) {
    struct stat st {};
    const std::string full = dir + "/" + path;
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != expected.size) {
      return fail(std::string(kIncomplete) + path);
    }
  }
  if (executable.empty()) return {};
  const auto it = manifest.find(executable);
  if (it == manifest.end()) return fail("The package does not contain " + executable);
  struct stat st {};
  const std::string full = dir + "/" + executable;
  if (::stat(full.c_str(), &st) != 0 || !(st.st_mode & S_IXUSR)) {
    return fail("The package's " + executable + " is not executable");
  }
  const auto read = digest_of(full);
  if (!read) return fail(read.error());
  if (*read != it->second.digest) return fail(std::string(kIncomplete) + executable);
  return {};
}

Status flush_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
  if (fd < 0) return fail(os_error(errno));
  auto done = platform::flush(fd);
  ::close(fd);
  return done;
}

// Flushes every file and directory under `dir`, and `dir` itself last, so that a power cut after
// the swap finds their contents on disk. Links live in their directory's data.
Status flush_tree(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(os_error(errno));
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string full = dir + "/" + std::string(name);
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) entries.emplace_back(full, S_ISDIR(st.st_mode));
  }
  ::closedir(d);
  for (const auto& [full, is_dir] : entries) {
    auto done = is_dir ? flush_tree(full) : flush_path(full, 0);
    if (!done) return done;
  }
  return flush_path(dir, O_DIRECTORY);
}

// A flush's failure in the words of a write's.
Status flushed(Status done) {
  if (done || done.error() != os_error(ENOSPC)) return done;
  return fail(std::string(kDiskFull));
}

bool permission_denied(int err) {
  return err == EACCES || err == EPERM;
}

// The two renames, where the system cannot exchange: the bundle moves into `backup`, the new one
// takes its place, and the old one comes back if that fails.
// `refused` tells whether the first rename failed for want of permission.
Status rename_twice(const std::string& fresh, const std::string& bundle_path, TempDir& backup,
                    const InstallOptions& options, bool* refused) {
  log_line(std::string(kNoExchangeLog) + bundle_path);
  const std::string previous = backup.path + "/current_app";
  if (::rename(bundle_path.c_str(), previous.c_str()) != 0) {
    const int err = errno;
    *refused = permission_denied(err);
    return fail(os_error(err));
  }
  stop_at("moved-aside");
  if (options.after_move_aside) options.after_move_aside(fresh);
  if (::rename(fresh.c_str(), bundle_path.c_str()) != 0) {
    const int err = errno;
    // Put the previous bundle back: the user must never be left without an application.
    if (::rename(previous.c_str(), bundle_path.c_str()) != 0) {
      backup.keep = true;
      return fail(os_error(err) + "; the previous version is kept in " + previous);
    }
    return fail(os_error(err));
  }
  stop_at("moved-in");
  return {};
}

}  // namespace

Status unpack_archive(int fd, const std::string& dir) {
  Status result;
  std::thread worker([&] {
    auto unpacked = unpack_here(fd, dir);
    if (!unpacked) result = fail(unpacked.error());
  });
  worker.join();
  return result;
}

int exchange_directories_main(const std::string& fresh, const std::string& bundle) {
  if (auto done = flushed(flush_tree(fresh)); !done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  const auto swapped = platform::exchange(fresh, bundle);
  if (!swapped) {
    std::fprintf(stderr, "%s\n", swapped.error().c_str());
    return 1;
  }
  if (!*swapped) {
    log_line(std::string(kNoExchangeLog) + bundle);
    return 3;
  }
  (void)flush_path(parent_of(bundle), O_DIRECTORY);
  return 0;
}

Status may_replace(const std::string& bundle, const std::string& executable) {
  // Asking for a password would not help: the mount is read-only for everyone.
  if (platform::translocated(executable)) return fail(std::string(kTranslocated));
  switch (platform::bundle_owner(bundle, executable, config::kIdentifier)) {
    case platform::BundleOwner::self:
      return {};
    case platform::BundleOwner::package_manager:
      return fail(std::string(kPackageManaged));
    case platform::BundleOwner::none:
      break;
  }
  return fail(std::string(kNotOwnDirectory) + bundle);
}

std::vector<std::string> remove_leftovers(const std::string& bundle) {
  std::vector<std::string> removed;
  const std::string parent = parent_of(bundle);
  const FolderLock lock(parent, /*wait=*/false);
  if (!lock.held()) return removed;
  DIR* d = ::opendir(parent.c_str());
  if (!d) return removed;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    static constexpr std::string_view kPrefixes[] = {kUnpackPrefix, kBackupPrefix, kPackagePrefix};
    const bool ours = std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](auto prefix) {
      return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
             std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    });
    if (ours) found.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : found) {
    const std::string full = parent + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    if (remove_tree(full)) removed.push_back(full);
  }
  return removed;
}

Status install(const Package& package, const std::string& bundle_path,
               const InstallOptions& options) {
  // Held until the install ends: a start meanwhile must not take the new directory for a leftover.
  const FolderLock lock(parent_of(bundle_path), /*wait=*/true);
  bool beside = false;
  auto made_unpack = make_temp_dir(bundle_path, kUnpackPrefix, &beside);
  if (!made_unpack) return fail(made_unpack.error());
  TempDir unpacked{*made_unpack};

  Manifest manifest;
  {
    Result<Manifest> got = fail("");
    std::thread worker([&] { got = unpack_here(package.fd(), unpacked.path); });
    worker.join();
    if (!got) return fail(got.error());
    manifest = std::move(*got);
  }
  if (auto ok = verify(unpacked.path, manifest, options.must_contain); !ok) return ok;

  if (beside) {
    if (auto ok = flushed(flush_tree(unpacked.path)); !ok) return ok;
    stop_at("flushed");
    errno = 0;
    auto swapped =
        exchange_refused() ? Result<bool>(false) : options.exchange(unpacked.path, bundle_path);
    if (!swapped && !permission_denied(errno)) return fail(swapped.error());
    if (swapped && *swapped) {
      // The old bundle now sits where the new one was unpacked, and goes with it.
      (void)flush_path(parent_of(bundle_path), O_DIRECTORY);
      stop_at("exchanged");
    } else if (swapped) {
      auto made_backup = make_temp_dir(bundle_path, kBackupPrefix);
      if (!made_backup) return fail(made_backup.error());
      TempDir backup{*made_backup};
      bool refused = false;
      if (auto moved = rename_twice(unpacked.path, bundle_path, backup, options, &refused);
          !moved) {
        if (!refused) return moved;
        beside = false;
      } else {
        (void)flush_path(parent_of(bundle_path), O_DIRECTORY);
      }
    } else {
      beside = false;
    }
  }
  if (!beside) {
    const auto command = replace_command(bundle_path, unpacked.path, options.exchange_helper);
    if (!run_program(platform::elevated_command(options.elevation_tool, command))) {
      return fail(std::string(kElevationFailed));
    }
  }
  // Tells the system the bundle changed; whether it worked does not matter.
  (void)run_program({"touch", bundle_path});
  return {};
}

Status download_and_install(const Release& release, std::string_view public_key,
                            const std::string& bundle_path, const InstallOptions& options) {
  auto package = download(release, public_key);
  if (!package) return fail(package.error());
  return install(*package, bundle_path, options);
}

}  // namespace qor::update
