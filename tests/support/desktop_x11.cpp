// The desktop on an X11 system: an Xvfb of its own, xdotool for the person at it, ImageMagick's
// import for pictures.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "client.h"
#include "desktop.h"
#include "x11.h"

namespace qor::test {

namespace {

class X11Desktop : public Desktop {
 public:
  X11Desktop(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    // -displayfd: the server picks a free display and writes its number, so runs never collide.
    // -noreset: a reset when the client's last connection closes would ignore a web view helper
    // that connects meanwhile; it would then wait for the display forever, holding the pipes.
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
                  std::to_string(width) + "x" + std::to_string(height) + "x24"},
                 {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(devnull);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
  }
  explicit X11Desktop(std::string display) : display_(std::move(display)) {}
  ~X11Desktop() override {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  std::map<std::string, std::string> env() const override {
    return {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}};
  }

  std::string main_window(Client&) override {
    std::string id;
    wait_until(
        [&] {
          id = first_line({"search", "--onlyvisible", "--name", "Tessaloom"});
          return !id.empty();
        },
        "the main window on the X display");
    return id;
  }

  std::string window_of(Client& client) override {
    std::string id;
    wait_until(
        [&] {
          id = first_line(
              {"search", "--onlyvisible", "--pid", std::to_string(client.process().pid())});
          return !id.empty();
        },
        "the client's window");
    return id;
  }

  std::vector<std::string> windows(Client&) override {
    std::string ids;
    run_command({"xdotool", "search", "--all", "--onlyvisible", "--name", "."},
                {{"DISPLAY", display_}}, &ids);
    std::vector<std::string> out;
    std::istringstream in(ids);
    for (std::string id; in >> id;) out.push_back(id);
    return out;
  }

  std::string focused(Client&) override { return first_line({"getwindowfocus"}); }

  std::vector<std::string> dialogs(Client& client) override {
    const std::string main = main_window(client);
    std::vector<std::string> out;
    for (const std::string& id : windows(client)) {
      std::string name;
      run_command({"xdotool", "getwindowname", id}, {{"DISPLAY", display_}}, &name);
      // Never the engine's own title for a page's dialog.
      EXPECT_EQ(name.find("JavaScript"), std::string::npos) << name;
      if (name == "Tessaloom 小橼\n" && id != main) out.push_back(id);
    }
    return out;
  }

  void press(Client&, const std::string& window, const std::vector<std::string>& keys) override {
    std::vector<std::string> args{"key"};
    if (!window.empty()) args.insert(args.end(), {"--window", window});
    args.insert(args.end(), keys.begin(), keys.end());
    xdotool(args);
  }

  // xdotool reports the vanished window as a failure and leaves the keys down (auto-repeat would
  // close the next window): they are let go here.
  void press_closing(Client&, const std::string& window, const std::string& keys) override {
    run_command({"xdotool", "key", "--window", window, keys}, {{"DISPLAY", display_}});
    run_command({"xdotool", "keyup", keys}, {{"DISPLAY", display_}});
  }

  void type(Client&, const std::string& window, const std::string& text) override {
    if (window.empty()) return xdotool({"type", "--delay", "5", text});
    xdotool({"type", "--window", window, text});
  }

  void answer(Client&, const std::string& window, const std::string& key) override {
    xdotool({"windowfocus", "--sync", window, "key", key});
  }

  void click(Client&, const std::string& window, int x, int y, int button,
             const std::string& held) override {
    std::vector<std::string> args = {"mousemove", "--window", window, std::to_string(x),
                                     std::to_string(y)};
    if (!held.empty()) args.insert(args.end(), {"keydown", held});
    args.insert(args.end(), {"click", std::to_string(button)});
    if (!held.empty()) args.insert(args.end(), {"keyup", held});
    xdotool(args);
  }

  void close_button(Client&, const std::string& window) override {
    EXPECT_TRUE(send_delete_window(display_, std::stoul(window))) << display_;
  }

  Geometry geometry(Client&, const std::string& window) override {
    std::string out;
    run_command({"xdotool", "getwindowgeometry", "--shell", window}, {{"DISPLAY", display_}}, &out);
    std::map<std::string, int> values;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
  }

  void move(Client&, const std::string& window, int x, int y) override {
    xdotool({"windowmove", window, std::to_string(x), std::to_string(y)});
  }

  void resize(Client&, const std::string& window, int width, int height) override {
    xdotool({"windowsize", window, std::to_string(width), std::to_string(height)});
  }

  // The whole screen: the X server composes the web views and the window's own parts.
  bool picture(Client&, const std::string& path, const std::string&) override {
    // Written beside and renamed: a grab cut short on a loaded machine must not leave half a
    // picture for the next reader.
    const std::string partial = path + ".partial.png";
    if (run_command({"import", "-window", "root", partial}, {{"DISPLAY", display_}}) != 0) {
      fs::remove(partial);
      return false;
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
    return !ec;
  }

  std::array<int, 2> origin(Client& client, const std::string&) override {
    const Geometry g = geometry(client, main_window(client));
    return {g.x, g.y};
  }

 private:
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(run_command(all, {{"DISPLAY", display_}}), 0) << "xdotool " << args[0];
  }
  std::string first_line(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    run_command(all, {{"DISPLAY", display_}}, &out);
    return out.substr(0, out.find('\n'));
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace

std::unique_ptr<Desktop> start_desktop(int width, int height) {
  return std::make_unique<X11Desktop>(width, height);
}

std::unique_ptr<Desktop> no_display() {
  return std::make_unique<X11Desktop>("");
}

}  // namespace qor::test
