/*
 * Runs the desktop client as a child process inside a test's own directory and drives it from
 * outside. Requests about web views, such as scripts and state, go as JSON over a Unix socket to
 * the client's test driver, while keys, clicks, dialogs and window geometry go through the Desktop
 * object. The constructor starts the process and returns at once, so ready() has to succeed before
 * anything else is asked: a request does not retry, and a missing answer fails the test. The
 * waiting helpers poll through these same requests.
 */
#include "client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "this_system.h"

namespace qor::test {

// Prepares the directories, the opener and the environment before the process starts, since the
// client is given everything through its environment and gets no arguments.
Client::Client(const Options& options) : desktop_(options.desktop) {
  default_server_ = "http://" + closed_.host();
  socket_ = options.root / "driver.sock";
  fs::create_directories(home_of(options.root));
  // The system opener is a stand-in that only notes what it was given: no test ever starts the
  // machine's browser. A test may put its own first on PATH.
  const fs::path opener = options.root / "opener-bin" / "xdg-open";
  // The Mac's opener is given "--" before the address; the log holds the addresses alone.
  write_file(opener,
             "#!/bin/sh\nfor a; do [ \"$a\" = -- ] || printf '%s\\n' \"$a\" >> \"$0.log\"; "
             "done\n");
  // The search along PATH passes over files that cannot be executed. Addresses end up beside the
  // script, in xdg-open.log.
  fs::permissions(opener, fs::perms::owner_all);
  std::map<std::string, std::string> env = {
      {"PATH", opener.parent_path().string() + ":" + std::getenv("PATH")},
      {"QOR_HOME", home_of(options.root).string()},
      {"HOME", (options.root / "user").string()},
      {"XDG_DATA_HOME", data_of(options.root).string()},
      {"XDG_CACHE_HOME", (options.root / "xdg-cache").string()},
      {"XDG_CONFIG_HOME", (options.root / "xdg-config").string()},
      {"XDG_STATE_HOME", (options.root / "xdg-state").string()},
      // Where the client keeps its single-instance claim; removed with the test.
      {"XDG_RUNTIME_DIR", options.root.string()},
      {"QOR_TEST_DRIVER", socket_.string()},
      {"NO_AT_BRIDGE", "1"},
      {"QOR_TEST_DEFAULT_SERVER_URL", default_server_},
      {"QOR_TEST_UPDATE_HOST", closed_.host()}};
  // The Mac's opener has a fixed path, which test builds let this name instead.
  if (kMacOS) env["QOR_TEST_OPENER"] = opener.string();
  // Later layers win: the defaults above, then what the desktop needs, then what the test asks
  // for.
  for (const auto& [name, value] : desktop_.env()) env[name] = value;
  for (const auto& [name, value] : options.env) env[name] = value;
  // Read back because either layer may have replaced it; tests compare against the address the
  // client was really given.
  default_server_ = env["QOR_TEST_DEFAULT_SERVER_URL"];
  process_ = std::make_unique<Process>(options.binary.string(), std::vector<std::string>{}, env);
}

// Follows the HOME and XDG_STATE_HOME values set in the constructor, so these paths have to change
// together.
fs::path log_folder_of(const fs::path& root) {
  return kMacOS ? root / "user/Library/Logs/Tessaloom 小橼" : root / "xdg-state/qor-desktop";
}

namespace {

// A driver gone mid-request is an answer missing, not the end of the test program.
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
// Without the flag, SO_NOSIGPIPE on the socket itself does the same job below.
constexpr int kNoSignal = 0;
#endif

// One request on a fresh connection; nullopt when nobody listens yet.
std::optional<std::string> driver_exchange(const fs::path& socket_path, const std::string& line) {
#ifdef SOCK_CLOEXEC
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  // No flag sets close-on-exec at creation here, so it is added afterwards. It keeps programs
  // started by the tests from inheriting the connection.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  // A Unix socket address holds a short path, 108 bytes on Linux with the final zero, so the test
  // root has to be short enough for driver.sock to fit.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  // Only a failed connection gives nullopt. Once connected, the result is a string, perhaps empty
  // or cut short, which ready() counts as a listening driver and request() checks by parsing.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::nullopt;
  }
  // Limits each wait for data to 60 seconds, not the whole exchange. When it runs out, recv fails
  // and whatever has arrived is returned.
  const timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string text = line + "\n";
  // send may take just part of a long script, so the loop carries on from the first unsent byte.
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, kNoSignal);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // The newline ends the request, but the answer ends when the driver closes the connection, which
  // is why each request needs a new one.
  std::string answer;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer;
}

}  // namespace

// A client that has exited ends the wait early instead of using up the time limit; the final
// running() then turns that into false.
bool Client::ready() {
  return wait_until(
             [&] {
               if (!process_->running()) return true;
               return driver_exchange(socket_, R"({"op":"state"})").has_value();
             },
             "the client's test driver") &&
         process_->running();
}

// Parsing without exceptions yields a discarded value for bad text, so a missing, broken or
// non-object answer all take the same failure path. The failure is recorded even when a polling
// helper made the call.
json Client::request(const json& req) {
  const auto answer = driver_exchange(socket_, req.dump());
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

// The body is run as a function's inside: it hands back a value with return and may use await. A
// script that throws fails the test here, unlike in wait_js.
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

// Gives an empty object while there is no main view, so wait_url sees an empty address and polls
// again.
json Client::main_view() {
  const json views = state().value("webviews", json::object());
  return views.contains("main") ? views["main"] : json::object();
}

// Keeps the address from the latest poll for the failure message. A timeout does not stop the test
// by itself; callers that cannot go on assert the result.
bool Client::wait_url(const std::function<bool(const std::string&)>& good,
                      const std::string& what) {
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

// Uses request() rather than eval() because a condition may throw while the page is still loading,
// and that should count as "not yet". The double negation lets any truthy value pass.
bool Client::wait_js(const std::string& condition, const std::string& what) {
  return wait_until(
      [&] {
        const json a = request({{"op", "eval"}, {"js", "return !!(" + condition + ");"}});
        return a.value("ok", false) && a["value"] == true;
      },
      what);
}

std::string Client::window_id() {
  return desktop_.main_window(*this);
}

void Client::press(const std::vector<std::string>& keys) {
  desktop_.press(*this, window_id(), keys);
}

// An empty window id leaves the keys to whatever has the focus.
void Client::press_focused(const std::vector<std::string>& keys) {
  desktop_.press(*this, "", keys);
}

void Client::press_closing(const std::string& keys) {
  desktop_.press_closing(*this, window_id(), keys);
}

void Client::type(const std::string& text, bool into_window) {
  desktop_.type(*this, into_window ? window_id() : "", text);
}

void Client::answer(const std::string& dialog, const std::string& key) {
  desktop_.answer(*this, dialog, key);
}

// Outside the Mac this takes two steps, moving the focus back one control and then pressing it, so
// it depends on where the dialog puts the focus at first.
void Client::leave(const std::string& dialog) {
  if (kMacOS) {
    answer(dialog, "ctrl+d");
  } else {
    answer(dialog, "shift+Tab");
    answer(dialog, "Return");
  }
}

// Dumping the selector as JSON makes it a quoted script string, so quotes inside it survive. The
// point is the element's centre, cut to whole pixels: x 10 and width 25 give 22.5, then 22. If
// nothing matches, the script throws, eval returns null and the assertion ends the click.
void Client::click(const std::string& selector) {
  const json at =
      eval("const r = document.querySelector(" + json(selector).dump() +
           ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  ASSERT_TRUE(at.is_array()) << selector;
  click_at(static_cast<int>(at[0].get<double>()), static_cast<int>(at[1].get<double>()));
}

void Client::click_at(int x, int y, int button, const std::string& held) {
  desktop_.click(*this, window_id(), x, y, button, held);
}

std::vector<std::string> Client::dialogs() {
  return desktop_.dialogs(*this);
}

void Client::close_button() {
  desktop_.close_button(*this, window_id());
}

Geometry Client::window_geometry() {
  return desktop_.geometry(*this, window_id());
}

std::array<int, 2> Client::window_size() {
  const Geometry g = window_geometry();
  return {g.width, g.height};
}

// Coordinates are relative to the main web view and shifted by its origin within the picture. Text
// "ff8000" becomes {255, 128, 0}; text that does not hold three hex pairs gives {-1, -1, -1},
// which equals no real colour.
std::array<int, 3> Client::pixel(const std::string& shot, int x, int y) {
  const auto [left, top] = desktop_.origin(*this, "main");
  std::string text;
  run_command({QOR_PICTURE_TOOL, "pixel", shot, std::to_string(left + x), std::to_string(top + y)},
              {}, &text);
  unsigned r = 0, g = 0, b = 0;
  if (std::sscanf(text.c_str(), "%2x%2x%2x", &r, &g, &b) != 3) return {-1, -1, -1};
  return {static_cast<int>(r), static_cast<int>(g), static_cast<int>(b)};
}

// The second animation frame callback runs only after the frame of the first, so changes made
// before this call have had a frame to be drawn in.
bool Client::screenshot(const std::string& path, const std::string& webview) {
  eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", webview);
  return desktop_.picture(*this, path, webview);
}

// Takes a new picture to the same path on each poll until it has more than 100 colours, which a
// blank page does not reach. Output that is not a number reads as 0 and means another try.
bool Client::painted_screenshot(const std::string& path, const std::string& what) {
  return wait_until(
      [&] {
        if (!screenshot(path)) return false;
        std::string colours;
        if (run_command({QOR_PICTURE_TOOL, "colours", path}, {}, &colours) != 0) return false;
        return std::atoi(colours.c_str()) > 100;
      },
      what);
}

// Builds a script for eval() from an array of [name, args] pairs. Calls run one after another and
// a rejected one is recorded instead of ending the loop, so result i belongs to call i.
std::string call_each(const json& calls) {
  return "const out = [];\n"
         "for (const [name, args] of " +
         calls.dump() +
         ") {\n"
         "  try { out.push({ok: await window.__QOR__.invoke(name, args)}); }\n"
         "  catch (e) { out.push({error: e}); }\n"
         "}\n"
         "return out;";
}

// The values go through json for quoting and escapes; the layout is fixed here, with two-space
// indents and no final newline.
std::string mode_record(const std::string& mode, const std::string& server_url) {
  return "{\n  \"mode\": " + json(mode).dump() + ",\n  \"serverUrl\": " + json(server_url).dump() +
         "\n}";
}

// The start-up test recognises this page by its title. The probe sends its bridge event before it
// reports, so the attempt has already been made when the parent gets the message.
Workspace::Workspace()
    : HttpServer({{"/",
                   {.body = "<!doctype html><title>workspace</title><p>workspace</p>",
                    .type = "text/html"}},
                  // Framed by another page, it tells its parent what it can reach, and tries the
                  // bridge anyway.
                  {"/probe",
                   {.body = R"(<!doctype html><script>
      document.dispatchEvent(new CustomEvent('qor-desktop-invoke', {detail: JSON.stringify(
          {id: 1, name: 'set_mode', args: JSON.stringify({mode: 'server', serverUrl: 'http://10.9.9.9/'})})}));
      parent.postMessage({from: 'probe', api: typeof window.__QOR__,
          handler: typeof (window.webkit && window.webkit.messageHandlers)}, '*');
      </script>)",
                    .type = "text/html"}}}) {}

}  // namespace qor::test
