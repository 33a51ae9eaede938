// Real parts for the update tests: minisign key pairs and signatures made by the minisign tool,
// gzip tar archives written by libarchive (hostile ones too), a package server on 127.0.0.1.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

extern char** environ;

namespace qor::test {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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

// Runs a program without a shell; its exit status.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "qor-update-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A key pair made by minisign, without a password, in a directory of its own.
class Key {
 public:
  Key() {
    if (run({"minisign", "-G", "-W", "-p", (dir_.path() / "k.pub").string(), "-s",
             (dir_.path() / "k.key").string()}) != 0) {
      throw std::runtime_error("minisign -G failed");
    }
  }
  // As built into the client: base64 of the .pub file.
  std::string public_key() const { return base64(read_bytes(dir_.path() / "k.pub")); }
  // As the manifest carries it: base64 of the .minisig file. `legacy` signs the bytes ("Ed"),
  // otherwise their BLAKE2b-512 digest ("ED").
  std::string sign_file(const fs::path& file, bool legacy = false,
                        const std::string& trusted = "timestamp:1 file:package") const {
    const auto sig = dir_.path() / "out.minisig";
    std::vector<std::string> args{"minisign", "-S",          "-s", (dir_.path() / "k.key").string(),
                                  "-m",       file.string(), "-x", sig.string(),
                                  "-t",       trusted};
    if (legacy) args.push_back("-l");
    if (run(args) != 0) throw std::runtime_error("minisign -S failed");
    return base64(read_bytes(sig));
  }
  std::string sign(std::string_view bytes, bool legacy = false) const {
    const auto file = dir_.path() / "message";
    write_bytes(file, bytes);
    return sign_file(file, legacy);
  }

 private:
  ScratchDir dir_;
};

// One archive entry as a test states it.
struct Entry {
  std::string path;
  char kind = 'f';     // f file, d directory, l symlink, h hard link, p fifo
  std::string data{};  // file contents, or the link's target
  int mode = 0644;
  std::time_t mtime = 1600000000;
};

// A gzip tar archive exactly as listed: no name is cleaned up on the way.
inline std::string tar_gz(const std::vector<Entry>& entries, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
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

// Serves packages and feeds on 127.0.0.1 with canned answers per path. A path can be held:
// its answer waits until released.
class PackageServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/octet-stream";
    bool cut_short = false;  // announces the whole length, sends half, closes
  };

  PackageServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::unique_lock lock(mutex_);
        accept_ = req.get_header_value("Accept");
        ++requests_[req.path];
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_.contains(req.path); });
        const auto it = answers_.find(req.path);
        if (it == answers_.end()) {
          res.status = 404;
          return;
        }
        a = it->second;
      }
      res.status = a.status;
      if (a.cut_short) {
        const auto body = std::make_shared<std::string>(a.body);
        res.set_content_provider(body->size(), a.type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;
                                   sink.write(body->data(), body->size() / 2);
                                   return true;
                                 });
      } else if (!a.body.empty()) {
        res.set_content(a.body, a.type);
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~PackageServer() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
      changed_.notify_all();
    }
    server_.stop();
    thread_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return "http://" + host() + std::string(path); }
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  void release(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(path);
    changed_.notify_all();
  }
  // Waits until `path` has been asked for `n` times in all.
  void wait_requests(const std::string& path, int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_[path] >= n; });
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }
  std::string last_accept() {
    std::lock_guard lock(mutex_);
    return accept_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> requests_;
  std::set<std::string> held_;
  std::string accept_;
};

}  // namespace qor::test
