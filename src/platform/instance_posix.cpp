// One instance, on Linux and macOS alike: the client holds an exclusive lock on `<key>.lock` for
// as long as it runs, and listens on `<key>.sock` beside it; both lie in a directory that only the
// user can reach (instance_options() of each system says where: instance_linux.cpp,
// instance_macos.cpp), else `/tmp/qor-desktop-<uid>`. The kernel drops the lock when a client
// dies, so a socket left by a crash never blocks a start, and two launches at the same moment
// cannot both take the lock. Only what macOS 10.13 offers: no std::filesystem; descriptors made
// close-on-exec at once where the system can (SOCK_CLOEXEC), else right after.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "common/os_error.h"
#include "common/result.h"
#include "platform/instance.h"

namespace qor::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The whole protocol: anything else from a peer is ignored.
constexpr std::string_view kRequest = "present\n";
constexpr std::string_view kAnswer = "ok\n";
// A peer that connects and says nothing holds up the next one no longer than this.
constexpr auto kPeerLimit = 1s;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// `path` made absolute, its longest existing beginning resolved (links included) and the rest
// taken word by word, as std::filesystem's weakly_canonical does.
std::string resolved_path(std::string_view home) {
  std::string path(home.empty() ? std::string_view(".") : home);
  if (!path.starts_with('/')) {
    char cwd[PATH_MAX];
    path = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + path;
  }
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= path.size();) {
    auto end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) words.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  std::string base = "/";
  std::size_t rest = 0;
  for (std::size_t n = words.size();; --n) {
    std::string prefix;
    for (std::size_t i = 0; i < n; ++i) prefix += "/" + words[i];
    if (char* real = ::realpath(prefix.empty() ? "/" : prefix.c_str(), nullptr)) {
      base = real;
      std::free(real);
      rest = n;
      break;
    }
    if (n == 0) break;
  }
  for (std::size_t i = rest; i < words.size(); ++i) {
    if (words[i] == ".") continue;
    if (words[i] == "..") {
      const auto slash = base.rfind('/');
      base.resize(slash == 0 ? 1 : slash);
      continue;
    }
    base += (base.ends_with('/') ? "" : "/") + words[i];
  }
  return base;
}

// Homes that name the same directory are one client, however they are spelled.
std::string key_of(std::string_view home) {
  const std::string text = resolved_path(home);
  // FNV-1a: a short, stable name; a collision would only join two clients, never cross users.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

// Makes `fd` close-on-exec and non-blocking, on systems that cannot ask for both when making it;
// closes it when that fails. The descriptor, or -1.
[[maybe_unused]] int made_private(int fd) {
  if (fd >= 0 && (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
                  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;  // the socket carries SO_NOSIGPIPE instead
#endif

// A stream socket of the local domain: close-on-exec, non-blocking, and a peer that has gone away
// fails a send instead of ending the process with SIGPIPE.
int local_socket() {
#if defined(SOCK_CLOEXEC)
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
  const int fd = made_private(::socket(AF_UNIX, SOCK_STREAM, 0));
#endif
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  if (fd >= 0) (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
}

int accept_private(int listener) {
#if defined(SOCK_CLOEXEC)
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
  const int fd = made_private(::accept(listener, nullptr, nullptr));
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  if (fd >= 0) (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
#endif
}

int pipe_private(int fds[2]) {
#if defined(SOCK_CLOEXEC)
  return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK);
#else
  if (::pipe(fds) != 0) return -1;
  const int read_end = made_private(fds[0]);
  const int write_end = made_private(fds[1]);
  if (read_end >= 0 && write_end >= 0) return 0;
  if (read_end >= 0) ::close(read_end);
  if (write_end >= 0) ::close(write_end);
  return -1;
#endif
}

std::optional<uid_t> peer_uid(int fd) {
#if defined(SO_PEERCRED)
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
  return uid;
#endif
}

std::optional<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::copy(path.begin(), path.end(), addr.sun_path);
  return addr;
}

// A directory nobody else can swap: the parent must be ours or root's and writable by nobody
// else, unless it is sticky like /tmp.
Status safe_parent(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(dir + ": " + os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail(dir + ": not a directory");
  if (st.st_uid != geteuid() && st.st_uid != 0) return fail(dir + ": owned by another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return fail(dir + ": others may write to it");
  }
  return {};
}

struct Place {
  std::string dir;
  Fd fd;
};

// `parent/name`, made private to this user if it is new; refused unless it is already so.
Result<Place> private_dir(const std::string& parent, const std::string& name) {
  if (auto ok = safe_parent(parent); !ok) return fail(ok.error());
  const std::string dir = parent + (parent.ends_with('/') ? "" : "/") + name;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir + ": " + os_error(errno));
  // Never through a link someone planted.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(dir + ": not a directory of its own: " + os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(dir + ": " + os_error(errno));
  if (st.st_uid != geteuid()) return fail(dir + ": owned by another user");
  if ((st.st_mode & 077) != 0) return fail(dir + ": open to other users");
  return Place{dir, std::move(fd)};
}

Result<Place> find_place(const InstanceOptions& options, std::string_view key) {
  std::vector<std::pair<std::string, std::string>> candidates;
  // A relative value is invalid by the XDG rules.
  if (options.runtime_dir && options.runtime_dir->starts_with('/')) {
    candidates.emplace_back(*options.runtime_dir, "qor-desktop");
  }
  candidates.emplace_back(options.temp_dir, "qor-desktop-" + std::to_string(geteuid()));
  std::string why;
  for (const auto& [parent, name] : candidates) {
    auto place = private_dir(parent, name);
    if (place && !address_of(place->dir + "/" + std::string(key) + ".sock")) {
      place = fail(place->dir + ": too long a path for a socket");
    }
    if (place) return place;
    why += (why.empty() ? "" : "; ") + place.error();
  }
  return fail(why);
}

// Reads from `fd` until `want` bytes or a newline came, the peer closed, `deadline` passed or
// `wake` became readable.
std::string read_line(int fd, std::size_t want, Clock::time_point deadline, int wake = -1) {
  std::string got;
  while (got.size() < want && (got.empty() || got.back() != '\n')) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wake >= 0 && fds[1].revents != 0)) break;
    char buf[16];
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// True when the client listening at `path` took the request.
bool ask_to_present(const std::string& path, Clock::time_point deadline) {
  const auto addr = address_of(path);
  Fd fd(local_socket());
  if (!fd || !addr) return false;
  // Not yet listening, or going away: the caller looks at the lock again.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return false;
  }
  if (peer_uid(fd.get()) != geteuid()) return false;
  if (::send(fd.get(), kRequest.data(), kRequest.size(), kNoSignal) !=
      static_cast<ssize_t>(kRequest.size())) {
    return false;
  }
  return read_line(fd.get(), kAnswer.size(), deadline) == kAnswer;
}

}  // namespace

struct InstanceClaim::State {
  Fd lock;
  Fd listener;
  std::string socket_path;
  Fd wake_read, wake_write;
  std::thread server;

  ~State() {
    if (server.joinable()) {
      const char c = 0;
      (void)!::write(wake_write.get(), &c, 1);
      server.join();
    }
    listener.reset();
    // While the lock is still held: once it is free, the path may be the next client's.
    ::unlink(socket_path.c_str());
  }

  void serve_requests(const std::function<void()>& present) {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      Fd peer(accept_private(listener.get()));
      if (!peer) {
        // Out of descriptors, say: the listener stays readable, so pause instead of spinning.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
          pollfd wake{wake_read.get(), POLLIN, 0};
          if (::poll(&wake, 1, 100) > 0) return;
        }
        continue;
      }
      // Only the same user may ask, and only this.
      if (peer_uid(peer.get()) != geteuid()) continue;
      if (read_line(peer.get(), kRequest.size(), Clock::now() + kPeerLimit, wake_read.get()) !=
          kRequest) {
        continue;
      }
      (void)::send(peer.get(), kAnswer.data(), kAnswer.size(), kNoSignal | MSG_DONTWAIT);
      present();
    }
  }
};

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceClaim::~InstanceClaim() = default;

Status InstanceClaim::serve(std::function<void()> present) {
  State& s = *state_;
  if (s.server.joinable()) return fail("the claim is served already");
  int fds[2];
  if (pipe_private(fds) != 0) return fail(os_error(errno));
  s.wake_read.reset(fds[0]);
  s.wake_write.reset(fds[1]);
  s.server = std::thread([&s, present = std::move(present)] { s.serve_requests(present); });
  return {};
}

InstanceOptions home_instance_options(std::string_view user_home) {
  InstanceOptions options;
  std::string dir(user_home);
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  options.runtime_dir = dir + (dir == "/" ? "" : "/") + "Library/Application Support";
  return options;
}

namespace {

Claim unguarded(std::string why) {
  return {Claim::Unguarded, std::move(why), nullptr};
}

Claim become_first(Fd lock, std::string socket_path) {
  // Left by a client that ended without removing it; the lock says nobody uses it.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return unguarded(socket_path + ": " + os_error(errno));
  }
  const auto addr = address_of(socket_path);
  Fd listener(local_socket());
  if (!listener || !addr ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return unguarded(socket_path + ": " + os_error(errno));
  }
  auto state = std::make_unique<InstanceClaim::State>();
  state->lock = std::move(lock);
  state->listener = std::move(listener);
  state->socket_path = std::move(socket_path);
  return {Claim::First, "", std::make_unique<InstanceClaim>(std::move(state))};
}

}  // namespace

Claim claim_instance(std::string_view home, const InstanceOptions& options) {
  const std::string key = key_of(home);
  auto place = find_place(options, key);
  if (!place) return unguarded(place.error());
  const std::string lock_name = key + ".lock";
  Fd lock(::openat(place->fd.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                   0600));
  if (!lock) return unguarded(place->dir + "/" + lock_name + ": " + os_error(errno));
  const std::string socket_path = place->dir + "/" + key + ".sock";
  const auto deadline = Clock::now() + options.answer_within;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      return become_first(std::move(lock), socket_path);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return unguarded(place->dir + "/" + lock_name + ": " + os_error(errno));
    }
    if (ask_to_present(socket_path, deadline)) return {Claim::HandedOver, "", nullptr};
    // The holder is still starting, or has just ended: look again until the deadline.
    if (Clock::now() >= deadline) return {Claim::NoAnswer, "", nullptr};
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace qor::platform
