/*
 * Spawns child programs with a controlled environment, collects what they print, and builds the
 * end-to-end fixtures on that. Both the virtual X server and Process go through spawn(); Process
 * then reads its child's pipes on two threads that share the output strings under one mutex.
 * Client starts its binary as a Process and talks to it over a Unix socket, one connection per
 * request, so ready() must succeed before other requests make sense. Waits are polling loops with
 * a deadline, mostly through wait_until(), and a missed one is recorded as a non-fatal test
 * failure, so callers must check the result. Workspace is an HTTP server on a thread of its own.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace qor::e2e {

// The condition is tested before the clock, so it runs at least once even with a zero limit. Time
// is only looked at between calls: a slow condition can overrun the limit.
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

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qor-e2e-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs a writable buffer; afterwards the string
  // holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {

// The child inherits this process's environment except for the names in `env`, which are dropped
// first and then added back with their new values, so no name appears twice. With DISPLAY=:0
// inherited and {DISPLAY: ":7", WAYLAND_DISPLAY: ""} given, the child sees DISPLAY=:7 and no
// WAYLAND_DISPLAY. `args` must hold at least the program.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            posix_spawn_file_actions_t* actions) {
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
  // Both arrays point into the strings of `args` and `env_text`, so `env_text` must be complete
  // before its pointers are taken: a later push_back could move the strings. Each array ends with
  // a null pointer, as exec expects.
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

}  // namespace

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of every child; the copy that dup2 makes as
  // descriptor 3 lacks the flag and survives exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  // -displayfd: the server picks a free display and writes its number, so runs never collide.
  pid_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                std::to_string(width) + "x" + std::to_string(height) + "x24"},
               {}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing this copy of the write end, the read below would never meet end-of-file if the
  // server died before writing its number.
  close(fds[1]);
  close(devnull);
  // Blocks until the newline or end-of-file: "7\n" gives display ":7", and an empty number means
  // the server ended without choosing one.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  // SIGTERM, unlike SIGKILL, lets the server remove its lock file and socket; waitpid then leaves
  // no zombie.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  pid_ = spawn(all, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The readers see end-of-file only when no write end is left open, so this process must give up
  // its own.
  close(out[1]);
  close(err[1]);
  // One thread per pipe: a child that filled the unread one would block forever. The descriptor is
  // captured by value because the arrays go away with the constructor.
  out_reader_ = std::thread([this, fd = out[0]] { drain(fd, &out_); });
  err_reader_ = std::thread([this, fd = err[0]] { drain(fd, &err_); });
}

// Runs on a reader thread and owns `fd`. The lock is taken only after read returns, so a silent
// child does not hold up out(), err() or wait_output().
void Process::drain(int fd, std::string* into) {
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    std::lock_guard lock(mutex_);
    into->append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

Process::~Process() {
  // running() also reaps a child that has already ended, so the signal goes only to a pid that is
  // still ours. The joins that follow are required: destroying a joinable thread terminates the
  // program.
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

// Searches everything printed since the start, so text that came before the call counts at once.
// The lock is held again after a timeout, which is why the message reads the strings directly:
// out() would lock the same mutex twice.
bool Process::wait_output(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (changed_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos; })) {
    return true;
  }
  ADD_FAILURE() << "no output \"" << text << "\" in:\n" << out_ << "\nstderr:\n" << err_;
  return false;
}

// Reaps the child as a side effect and keeps its status. A pid can be reaped once and may be
// reused afterwards, hence `reaped_`. Exit code 3 is stored as 3, death by SIGKILL as 128 + 9 =
// 137.
bool Process::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int Process::wait_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() > end) {
      // SIGKILL cannot be caught, so the blocking waitpid ends soon. `status_` keeps its initial
      // -1, and later calls return -1 as well.
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
  // then reads back which it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  close(fd_);
}

std::string ClosedPort::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

// `closed_` is a member and already bound here, so its address can go into the environment. The
// process is started but not awaited: ready() does that.
Client::Client(const Options& options) : display_(options.display) {
  default_server_ = "http://" + closed_.host();
  socket_ = options.root / "driver.sock";
  fs::create_directories(home_of(options.root));
  // Empty values are removed by spawn(). Without WAYLAND_DISPLAY and with GDK_BACKEND set to x11,
  // the toolkit cannot pick the developer's own Wayland session over the test display.
  std::map<std::string, std::string> env = {
      {"DISPLAY", options.display},
      {"WAYLAND_DISPLAY", ""},
      {"QOR_HOME", home_of(options.root).string()},
      {"HOME", (options.root / "user").string()},
      {"XDG_DATA_HOME", data_of(options.root).string()},
      {"XDG_CACHE_HOME", (options.root / "xdg-cache").string()},
      {"XDG_CONFIG_HOME", (options.root / "xdg-config").string()},
      {"XDG_RUNTIME_DIR", ""},
      {"QOR_TEST_DRIVER", socket_.string()},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"QOR_TEST_DEFAULT_SERVER_URL", default_server_},
      {"QOR_TEST_UPDATE_HOST", closed_.host()}};
  for (const auto& [name, value] : options.env) env[name] = value;
  // Read back after the merge, so that default_server() reports the address a test put in its own
  // `env`.
  default_server_ = env["QOR_TEST_DEFAULT_SERVER_URL"];
  process_ = std::make_unique<Process>(options.binary.string(), std::vector<std::string>{}, env);
}

namespace {

// One request on a fresh connection; nullopt when nobody listens yet.
std::optional<std::string> driver_exchange(const fs::path& socket_path, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  // A refused connection gives nullopt, distinct from the empty string of a driver that accepted
  // and said nothing.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::nullopt;
  }
  // Applies to each recv, not to the whole answer. A timeout ends the read loop just as a closed
  // connection does, so a partial answer is possible and is left for the caller's parser to
  // reject.
  const timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string text = line + "\n";
  for (size_t sent = 0; sent < text.size();) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error instead of a SIGPIPE that would kill the test program.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer;
}

}  // namespace

bool Client::ready() {
  // An ended process also satisfies the condition, which saves waiting out the limit; the last
  // running() call then turns that case into false.
  return wait_until(
             [&] {
               if (!process_->running()) return true;
               return driver_exchange(socket_, R"({"op":"state"})").has_value();
             },
             "the client's test driver") &&
         process_->running();
}

json Client::request(const json& req) {
  const auto answer = driver_exchange(socket_, req.dump());
  // Parsing without exceptions yields a discarded value for malformed text. That is no object, so
  // bad, empty and absent answers share one failure branch.
  const json parsed = answer ? json::parse(*answer, nullptr, false) : json();
  if (!parsed.is_object()) {
    ADD_FAILURE() << "no answer from the test driver to " << req.dump().substr(0, 200)
                  << "\nstdout:\n"
                  << process_->out() << "\nstderr:\n"
                  << process_->err();
    return json();
  }
  return parsed;
}

json Client::eval(const std::string& body, const std::string& webview) {
  const json answer = request({{"op", "eval"}, {"webview", webview}, {"js", body}});
  if (!answer.value("ok", false)) {
    ADD_FAILURE() << "script failed: " << answer.dump() << "\n" << body.substr(0, 300);
    return json();
  }
  return answer["value"];
}

json Client::state() {
  return request({{"op", "state"}}).value("value", json::object());
}

json Client::main_view() {
  const json views = state().value("webviews", json::object());
  return views.contains("main") ? views["main"] : json::object();
}

bool Client::wait_url(const std::function<bool(const std::string&)>& good,
                      const std::string& what) {
  // Keeps the last URL seen for the failure message. It is "" until the main view exists, so
  // `good` sees empty strings too.
  std::string last;
  const bool ok = wait_until(
      [&] {
        last = main_view().value("url", "");
        return good(last);
      },
      what);
  if (!ok) ADD_FAILURE() << "the main web view's committed URL is \"" << last << "\"";
  return ok;
}

bool Client::wait_js(const std::string& condition, const std::string& what) {
  return wait_until(
      [&] {
        // Uses request() rather than eval(), which would record a failure each time the script
        // threw on a page still loading; here that only means "not yet". The condition must be an
        // expression, and !! makes any truthy value compare equal to true.
        const json a = request({{"op", "eval"}, {"js", "return !!(" + condition + ");"}});
        return a.value("ok", false) && a["value"] == true;
      },
      what);
}

std::string Client::window_id() {
  std::string out;
  wait_until(
      [&] {
        out.clear();
        run_command({"xdotool", "search", "--onlyvisible", "--name", "Tessaloom"},
                    {{"DISPLAY", display_}}, &out);
        return !out.empty();
      },
      "the main window on the X display");
  // xdotool prints one id per line; the first is taken. After a timeout the result is empty.
  return out.substr(0, out.find('\n'));
}

void Client::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> all{"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  EXPECT_EQ(run_command(all, {{"DISPLAY", display_}}), 0) << "xdotool " << args[0];
}

void Client::click(const std::string& selector) {
  // dump() quotes the selector as a JavaScript string, so quotes inside it survive. An element at
  // x = 100 with width 40 is clicked at 120, measured from the window's corner.
  const json at =
      eval("const r = document.querySelector(" + json(selector).dump() +
           ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  // A failed assertion leaves only this method; the calling test goes on unless it checks.
  ASSERT_TRUE(at.is_array()) << selector;
  xdotool({"mousemove", "--window", window_id(), std::to_string(at[0].get<double>()),
           std::to_string(at[1].get<double>()), "click", "1"});
}

void Client::screenshot(const std::string& path, const std::string& webview) {
  // The first callback runs before its frame is painted; the second comes with the next frame,
  // when the earlier one has been drawn.
  eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", webview);
  run_command({"import", "-window", "root", path}, {{"DISPLAY", display_}});
}

bool Client::painted_screenshot(const std::string& path, const std::string& what) {
  return wait_until(
      [&] {
        screenshot(path);
        std::string colours;
        run_command({"identify", "-format", "%k", path}, {}, &colours);
        // %k is the number of distinct colours. Empty output counts as 0, so a failed command just
        // leads to another try.
        return std::atoi(colours.c_str()) > 100;
      },
      what);
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that does not exist reads as empty, which lets tests poll a log before its first line is
// written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Built by hand to fix the bytes: two-space indent, mode first, no final newline. dump() supplies
// the quotes and escapes.
std::string mode_record(const std::string& mode, const std::string& server_url) {
  return "{\n  \"mode\": " + json(mode).dump() + ",\n  \"serverUrl\": " + json(server_url).dump() +
         "\n}";
}

// wait_exit() applies its default limit, so a command still running after 30 seconds is killed and
// gives -1.
int run_command(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                std::string* out) {
  Process p(args[0], {args.begin() + 1, args.end()}, env);
  const int status = p.wait_exit();
  if (out) *out = p.out();
  return status;
}

// Defined here so that harness.h needs no httplib; Workspace's destructor must therefore also be
// in this file, where the type is complete. The mutex guards `reports`, which server threads fill
// while the test reads.
struct Workspace::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> reports;
};

Workspace::Workspace() : impl_(std::make_unique<Impl>()) {
  impl_->server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>workspace</title><p>workspace</p>", "text/html");
  });
  // Framed by another page, it tells its parent what it can reach, and tries the bridge anyway.
  impl_->server.Get("/probe", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<!doctype html><script>
      document.dispatchEvent(new CustomEvent('qor-desktop-invoke', {detail: JSON.stringify(
          {id: 1, name: 'set_mode', args: JSON.stringify({mode: 'server', serverUrl: 'http://10.9.9.9/'})})}));
      parent.postMessage({from: 'probe', api: typeof window.__QOR__,
          handler: typeof (window.webkit && window.webkit.messageHandlers)}, '*');
      </script>)",
                    "text/html");
  });
  impl_->server.Post("/report", [this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(impl_->mutex);
    impl_->reports.push_back(req.body);
  });
  // Binding happens on the constructing thread, before the serving thread starts, so url() has its
  // port as soon as the constructor returns.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

Workspace::~Workspace() {
  // stop() makes the listening call return; the join must finish before `impl_` is destroyed,
  // since the thread uses it.
  impl_->server.stop();
  impl_->thread.join();
}

std::string Workspace::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

std::vector<std::string> Workspace::reports() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reports;
}

}  // namespace qor::e2e
