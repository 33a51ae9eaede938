#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/file_system.h"
#include "common/os_error.h"
#include "common/process.h"
#include "config/config.h"

namespace qor::update {

// The new directory takes the old one's owner first: unpacked by the user, it would otherwise put
// a folder that anyone may run into a place only administrators may change, writable by that user.
const std::string_view kReplaceScript =
    "owner=$(ls -ldn -- \"$1\" | awk '{print $3\":\"$4}') && chown -R -- \"$owner\" \"$2\" "
    "|| exit 1\n"
    "old=\"$1.qor-previous.$$\"\n"
    "mv -- \"$1\" \"$old\" || exit 1\n"
    "if mv -- \"$2\" \"$1\"; then rm -rf -- \"$old\"; exit 0; fi\n"
    "rm -rf -- \"$1\"; mv -- \"$old\" \"$1\"; exit 1\n";

std::vector<std::string> replace_command(const std::string& bundle, const std::string& unpacked) {
  return {"/bin/sh", "-c", std::string(kReplaceScript), "qor-desktop-update", bundle, unpacked};
}

namespace {

// Beside the bundle when we may write there, so that the moves are renames on one file system;
// otherwise in the system's temporary location (and the elevated step moves across).
Result<std::string> make_temp_dir(const std::string& bundle_path, const char* prefix) {
  const auto slash = bundle_path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : bundle_path.substr(0, slash);
  const std::string name = std::string(".").append(prefix);
  if (auto beside = make_temp_directory(parent, name)) return beside;
  return make_temp_directory(temp_directory(), prefix);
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

// Unpacks with the working directory at `dir`, so that libarchive's secure flags apply to
// relative paths. Runs on a thread whose working directory is its own.
Status unpack_here(int fd, const std::string& dir) {
  if (auto ok = platform::chdir_this_thread(dir); !ok) return ok;
  // Names are UTF-8 and libarchive converts them through the locale, "C" in a Mac client (its
  // libarchive has no iconv either): in a UTF-8 one it keeps them. Without it, ASCII names still
  // unpack and others fail with libarchive's text.
  (void)platform::utf8_this_thread();
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(os_error(errno));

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
    if (auto ok = no_link_on_the_way(*rest, name); !ok) return ok;
    archive_entry_set_pathname_utf8(entry, rest->c_str());
    if (link) {
      auto target = strip_first(link);
      if (!target) return fail(target.error());
      if (target->empty()) {
        return fail("The package holds a hard link to its top-level directory: " +
                    std::string(name));
      }
      if (auto ok = no_link_on_the_way(*target, link); !ok) return ok;
      archive_entry_set_hardlink_utf8(entry, target->c_str());
    }
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return fail(archive_error(out.get()));
    }
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = archive_read_data_block(in.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return fail(archive_error(in.get()));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
          return fail(archive_error(out.get()));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return fail(archive_error(out.get()));
    }
    ++written;
  }
  // Directory times and modes are set here, after their contents.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_error(out.get()));
  if (written == 0) return fail("The package holds no files");

  if (::chmod(".", top_mode) != 0) return fail(os_error(errno));
  if (top_mtime) {
    const timespec times[2] = {{0, UTIME_OMIT}, *top_mtime};
    if (::utimensat(AT_FDCWD, ".", times, 0) != 0) return fail(os_error(errno));
  }
  return {};
}

Status unpack(const Package& package, const std::string& dir) {
  return unpack_archive(package.fd(), dir);
}

bool permission_denied(int err) {
  return err == EACCES || err == EPERM;
}

}  // namespace

Status unpack_archive(int fd, const std::string& dir) {
  Status result;
  std::thread worker([&] { result = unpack_here(fd, dir); });
  worker.join();
  return result;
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

Status install(const Package& package, const std::string& bundle_path,
               const InstallOptions& options) {
  auto made_backup = make_temp_dir(bundle_path, "qor-update-backup-");
  if (!made_backup) return fail(made_backup.error());
  TempDir backup{*made_backup};
  auto made_unpack = make_temp_dir(bundle_path, "qor-update-unpack-");
  if (!made_unpack) return fail(made_unpack.error());
  TempDir unpacked{*made_unpack};

  if (auto ok = unpack(package, unpacked.path); !ok) return ok;
  if (!options.must_contain.empty()) {
    struct stat st {};
    const std::string needed = unpacked.path + "/" + options.must_contain;
    if (::lstat(needed.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail("The package does not contain " + options.must_contain);
    }
  }

  const std::string previous = backup.path + "/current_app";
  if (::rename(bundle_path.c_str(), previous.c_str()) != 0) {
    const int err = errno;
    if (!permission_denied(err)) return fail(os_error(err));
    const auto command = replace_command(bundle_path, unpacked.path);
    if (!run_program(platform::elevated_command(options.elevation_tool, command))) {
      return fail(std::string(kElevationFailed));
    }
  } else {
    if (options.after_move_aside) options.after_move_aside(unpacked.path);
    (void)remove_tree(bundle_path);
    if (::rename(unpacked.path.c_str(), bundle_path.c_str()) != 0) {
      const int err = errno;
      // Put the previous bundle back: the user must never be left without an application.
      (void)remove_tree(bundle_path);
      if (::rename(previous.c_str(), bundle_path.c_str()) != 0) {
        backup.keep = true;
        return fail(os_error(err) + "; the previous version is kept in " + previous);
      }
      return fail(os_error(err));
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
