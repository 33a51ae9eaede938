// Real parts for the update tests: minisign key pairs and signatures made by the minisign tool,
// gzip tar archives written by libarchive (hostile ones too).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "http_server.h"
#include "process.h"

namespace qor::test {

inline std::string base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                       (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A trusted comment naming a release, in the form tools/release writes.
inline std::string release_comment(const std::string& version,
                                   const std::vector<std::string>& platforms) {
  std::string keys;
  for (const auto& p : platforms) keys += (keys.empty() ? "" : ",") + p;
  return "timestamp:1\tfile:qor-desktop-" + version + ".tar.gz\tversion:" + version +
         "\tplatforms:" + keys;
}

// A key pair made by minisign, without a password, in a directory of its own.
class Key {
 public:
  Key() {
    if (run_command({"minisign", "-G", "-W", "-p", (dir_.path() / "k.pub").string(), "-s",
                     (dir_.path() / "k.key").string()}) != 0) {
      throw std::runtime_error("minisign -G failed");
    }
  }
  const fs::path& secret_file() const { return secret_; }
  // As built into the client: base64 of the .pub file.
  std::string public_key() const { return base64(read_file(dir_.path() / "k.pub")); }
  // As the manifest carries it: base64 of the .minisig file. `legacy` signs the bytes ("Ed"),
  // otherwise their BLAKE2b-512 digest ("ED").
  // An empty `trusted` leaves minisign's own comment (timestamp, file name).
  std::string sign_file(const fs::path& file, bool legacy = false,
                        const std::string& trusted = "timestamp:1 file:package") const {
    const auto sig = dir_.path() / "out.minisig";
    std::vector<std::string> args{"minisign", "-S",          "-s", (dir_.path() / "k.key").string(),
                                  "-m",       file.string(), "-x", sig.string()};
    if (!trusted.empty()) args.insert(args.end(), {"-t", trusted});
    if (legacy) args.push_back("-l");
    if (run_command(args) != 0) throw std::runtime_error("minisign -S failed");
    return base64(read_file(sig));
  }
  std::string sign(std::string_view bytes, bool legacy = false,
                   const std::string& trusted = "timestamp:1 file:package") const {
    const auto file = dir_.path() / "message";
    write_file(file, bytes);
    return sign_file(file, legacy, trusted);
  }

 private:
  TempDir dir_;
  fs::path secret_ = dir_.path() / "k.key";
};

// Everything under a directory: path -> kind, mode, mtime, contents or link target.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime) + " ";
    if (S_ISREG(st.st_mode)) what += read_file(it->path());
    if (S_ISLNK(st.st_mode)) what += fs::read_symlink(it->path()).string();
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

// One archive entry as a test states it.
struct Entry {
  std::string path;
  char kind = 'f';     // f file, d directory, l symlink, h hard link, p fifo
  std::string data{};  // file contents, or the link's target
  int mode = 0644;
  std::time_t mtime = 1600000000;
};

// Opens the archive writer `a` to append what it writes to `out`.
inline void open_in_memory(archive* a, std::string* out) {
  archive_write_open(
      a, out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
}

// A gzip tar archive exactly as listed: no name is cleaned up on the way.
inline std::string tar_gz(const std::vector<Entry>& entries, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  open_in_memory(a, &out);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry, e.mtime, 0);
    switch (e.kind) {
      case 'd':
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case 'p':
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == 'f') archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace qor::test
