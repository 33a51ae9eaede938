// Running programs, waiting for states, and the environment of the test program itself.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {

inline constexpr std::chrono::milliseconds kWait = std::chrono::seconds(30);

// Polls `done` until it holds; fails the test with `what` when `limit` passes first.
bool wait_until(const std::function<bool()>& done, const std::string& what,
                std::chrono::milliseconds limit = kWait);

// Starts `args` (the program looked up in PATH) with this process's environment changed by `env`,
// where an empty value removes the variable. Throws when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const posix_spawn_file_actions_t* actions);

// A child process whose standard output and error are collected; its input is `input`.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env,
          const std::filesystem::path& input = "/dev/null");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::string out() const;
  std::string err() const;
  bool wait_output(const std::string& text, std::chrono::milliseconds limit = kWait);
  // The exit status (128 + the signal when killed), or -1 when it did not end within `limit`
  // (it is then killed).
  int wait_exit(std::chrono::milliseconds limit = kWait);
  bool running();
  pid_t pid() const { return pid_; }

 private:
  void drain(int* fd, std::string* into);
  void collect_rest();
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
};

// Runs a command to its end, however long it takes on a loaded machine; its exit status as
// Process::wait_exit gives it.
int run_command(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, std::string* out = nullptr);

// Sets (or, given nullopt, removes) an environment variable of this process for the object's
// lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace qor::test
