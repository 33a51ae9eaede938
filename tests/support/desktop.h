// The screen the client is shown on and the person at it: keys, the pointer, the window manager's
// buttons and pictures. The tests reach them only through here, so the same tests run where the
// display is an X server (Xvfb, xdotool, ImageMagick's import) and where the client's own test
// driver posts the events and takes the pictures (the Mac).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qor::test {

class Client;

// A window's place on the screen and the size of its content.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Windows are named by ids that only the desktop they came from understands. Keys are xdotool's
// names ("ctrl+comma", "alt+Left", "Return"); "ctrl" is the system's command modifier, so a
// driver on the Mac reads it as Command.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // What a client's environment needs to show its windows here.
  virtual std::map<std::string, std::string> env() const = 0;

  // The main window of `client`, once it is shown.
  virtual std::string main_window(Client& client) = 0;
  // The window that process `client` shows, found by its process rather than its title.
  virtual std::string window_of(Client& client) = 0;
  // Every visible window on the screen, of any client.
  virtual std::vector<std::string> windows(Client& client) = 0;
  // The window the keyboard goes to.
  virtual std::string focused(Client& client) = 0;
  // The windows titled with the product's name other than the main window: its dialogs.
  virtual std::vector<std::string> dialogs(Client& client) = 0;

  // Presses each combination of `keys` in turn on `window`, or on whatever has the focus when
  // `window` is empty.
  virtual void press(Client& client, const std::string& window,
                     const std::vector<std::string>& keys) = 0;
  // Presses `keys` on `window` when they close it: the window may be gone before the keys are let
  // go, and that is no failure.
  virtual void press_closing(Client& client, const std::string& window,
                             const std::string& keys) = 0;
  // Types `text` into `window`, or wherever the focus is when `window` is empty.
  virtual void type(Client& client, const std::string& window, const std::string& text) = 0;
  // Brings `window` (a dialog) forward and presses `key` there.
  virtual void answer(Client& client, const std::string& window, const std::string& key) = 0;
  // Clicks `button` (1 left, 5 wheel down, 8 back, 9 forward) at (x, y) of `window`'s content,
  // holding `held` (a key combination, or nothing) meanwhile.
  virtual void click(Client& client, const std::string& window, int x, int y, int button,
                     const std::string& held = "") = 0;
  // The window manager's close button.
  virtual void close_button(Client& client, const std::string& window) = 0;
  virtual Geometry geometry(Client& client, const std::string& window) = 0;
  virtual void move(Client& client, const std::string& window, int x, int y) = 0;
  virtual void resize(Client& client, const std::string& window, int width, int height) = 0;

  // A PNG picture in `path` that shows `webview` as it is now; false (and `path` untouched) when
  // no whole picture could be taken.
  virtual bool picture(Client& client, const std::string& path, const std::string& webview) = 0;
  // Where the top left of the main window's content lies in a picture taken of `webview`.
  virtual std::array<int, 2> origin(Client& client, const std::string& webview) = 0;
};

// The desktop of this system at `width` by `height`: an Xvfb of its own on an X11 system, the
// client's test driver on the Mac.
std::unique_ptr<Desktop> start_desktop(int width, int height);
// A desktop the client cannot show anything on (an empty DISPLAY); null where every session of
// the system has a screen (the Mac).
std::unique_ptr<Desktop> no_display();

}  // namespace qor::test
