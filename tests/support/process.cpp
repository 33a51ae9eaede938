#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace qor::test {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, const std::string& what,
                std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "gave up waiting for " << what;
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (!env.contains(key)) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    // An empty value removes the variable: a display must be really absent.
    if (!v.empty()) env_text.push_back(k + "=" + v);
  }
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  return pid;
}

namespace {

// Appends what the pipe holds now; false once it has ended.
bool read_available(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into->append(buf, static_cast<size_t>(n));
    } else {
      return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
  }
}

// A pipe whose ends no other child inherits. macOS has no pipe2: there the flag follows at once,
// and a child started by another thread in between could keep an end open.
int cloexec_pipe(int fds[2]) {
#if defined(__linux__)
  return pipe2(fds, O_CLOEXEC);
#else
  if (pipe(fds) != 0) return -1;
  for (int i = 0; i < 2; ++i) fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env,
                 const std::filesystem::path& input) {
  int out[2], err[2];
  if (cloexec_pipe(out) != 0 || cloexec_pipe(err) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  try {
    pid_ = spawn(all, env, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  // Only this side: the child's writes must still block on a full pipe.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  out_fd_ = out[0];
  err_fd_ = err[0];
  out_reader_ = std::thread([this] { drain(&out_fd_, &out_); });
  err_reader_ = std::thread([this] { drain(&err_fd_, &err_); });
}

// Reads only under the lock, so that all the child wrote before it ended can be collected in
// order when it is reaped, while helpers it started may keep the pipe open.
void Process::drain(int* fd, std::string* into) {
  pollfd ready{*fd, POLLIN, 0};
  for (;;) {
    poll(&ready, 1, -1);
    std::lock_guard lock(mutex_);
    const bool open = read_available(*fd, into);
    changed_.notify_all();
    if (!open) break;
  }
  std::lock_guard lock(mutex_);
  close(*fd);
  *fd = -1;
}

void Process::collect_rest() {
  std::lock_guard lock(mutex_);
  if (out_fd_ >= 0) read_available(out_fd_, &out_);
  if (err_fd_ >= 0) read_available(err_fd_, &err_);
  changed_.notify_all();
}

Process::~Process() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait_exit(10s);
  }
  // The web view's helper processes may hold the pipes a moment longer.
  out_reader_.join();
  err_reader_.join();
}

std::string Process::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Process::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool Process::wait_output(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (changed_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos; })) {
    return true;
  }
  ADD_FAILURE() << "no output \"" << text << "\" in:\n" << out_ << "\nstderr:\n" << err_;
  return false;
}

bool Process::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    collect_rest();
    return false;
  }
  return true;
}

int Process::wait_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      reaped_ = true;
      collect_rest();
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

int run_command(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                std::string* out) {
  Process p(args[0], {args.begin() + 1, args.end()}, env);
  // Packing a release or laying out an install takes what it takes on a loaded machine; a command
  // that hangs is ended by the test's own time limit.
  const int status = p.wait_exit(std::chrono::minutes(10));
  if (out) *out = p.out();
  return status;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

}  // namespace qor::test
