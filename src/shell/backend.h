// What a platform backend supplies to the shell core: native primitives and nothing else. The
// core decides; the backend creates, moves and closes native things when told, and reports what
// happened natively back to the core (Shell::committed, message, page, window_closed).
//
// Threads: `post` may be called from any thread; everything else, both ways, on the main thread.
// README.md beside this file says what a backend must never trust from a page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

namespace qor::shell {

// A web view to make. `scripts` run in the page's own world, in this order, at the start of every
// document, in the top-level frame only; the backend's relay comes before them, in its own world
// where the platform has one.
struct NativeView {
  std::string label;
  std::string url;
  std::vector<std::string> scripts;
  Color background;  // shown where the page has not painted yet
};

// A top-level window holding one web view, which has the window's label.
struct NativeWindow {
  std::string label;
  std::string title;
  Size inner_size;
  Size min_size;
  NativeView view;
  std::string_view icon_png;  // the window icon, PNG bytes; empty for none
  // Shown at this frame and state instead of centred at `inner_size`.
  std::optional<WindowState> placement = std::nullopt;
};

// A page's notification as the desktop shows it. `icon` is the page's address for it, which a
// backend may leave unshown.
struct NativeNotification {
  std::string title;
  std::string body;
  std::string icon;
  std::string tag;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Any thread: runs `fn` on the main thread, soon, once.
  virtual void post(std::function<void()> fn) = 0;
  // Runs the event loop until `quit`; `ready` runs once, on the loop, when it is ready.
  virtual Status run(std::function<void()> ready) = 0;
  // Ends the loop. The process ends right after it without destructors: the desktop's
  // notifications still shown are taken off here, and the system has heard of it on return.
  virtual void quit() = 0;

  // Creates, shows and focuses the window, centred (or where its placement says), and starts
  // loading the view's URL. Before it goes (closed, or the loop ends with it open) it reports
  // where it was with Shell::window_left.
  virtual Status create_window(const NativeWindow& window) = 0;
  // Closes it; the backend then reports window_closed as for any other close.
  virtual Status close_window(std::string_view window) = 0;
  // A web view laid over the window's content at `bounds` (logical pixels).
  virtual Status add_webview(std::string_view window, const NativeView& view,
                             const Rect& bounds) = 0;
  virtual Status set_bounds(std::string_view webview, const Rect& bounds) = 0;
  virtual Status close_webview(std::string_view webview) = 0;

  // Hands a script to the page's own world, or to the relay's world; neither waits for it.
  virtual Status eval(std::string_view webview, std::string_view script) = 0;
  virtual Status eval_in_relay(std::string_view webview, std::string_view script) = 0;

  virtual std::optional<Monitor> primary_monitor() const = 0;
  // Every screen there is, as windows may use it (logical pixels, top-left origin).
  virtual std::vector<WorkArea> work_areas() const = 0;
  // Where the web views' persistent storage lives.
  virtual std::string storage_folder() const = 0;

  // Navigation of a web view's top-level frame.
  virtual Status load(std::string_view webview, std::string_view url) = 0;
  virtual Status reload(std::string_view webview) = 0;
  virtual Status stop(std::string_view webview) = 0;
  virtual Status go_back(std::string_view webview) = 0;
  virtual Status go_forward(std::string_view webview) = 0;
  virtual Status set_background(std::string_view webview, Color color) = 0;
  // The address of the history entry just behind the web view's page; none when there is none.
  virtual std::optional<std::string> back_address(std::string_view webview) = 0;

  // Raises the window above the others and gives it the keyboard.
  virtual Status present(std::string_view window) = 0;
  // A short notice over the window's content that goes away by itself; `clicked`, when given,
  // runs if the person clicks it.
  virtual Status show_notice(std::string_view window, std::string_view text,
                             std::function<void()> clicked = {}) = 0;
  // A notice in the same place that stays until another notice replaces it, with one button,
  // titled `button`, that runs `pressed` once (the notice goes with the press).
  virtual Status show_lasting_notice(std::string_view window, std::string_view text,
                                     std::string_view button, std::function<void()> pressed) = 0;
  // A line over the window's content that stays until replaced; empty text hides it.
  virtual Status set_status(std::string_view window, std::string_view text) = 0;
  // A thin line along the top of the window's content that fills as a load goes on, `fraction`
  // from 0 to 1; none hides it.
  virtual Status set_progress(std::string_view window, std::optional<double> fraction) = 0;

  // The update offer over the window's content, native, out of every page's reach: shown, or
  // changed in place while shown, until hidden. Its buttons take clicks and the keyboard and
  // report Shell::offer_chosen. Where it leaves the page usable beside it, showing it never takes
  // the keyboard from the page; where it takes the keyboard (a sheet), its default is "稍后".
  virtual Status show_offer(std::string_view window, const OfferView& offer) = 0;
  virtual void hide_offer(std::string_view window) = 0;
  // Asks what closing the window asks (the page's beforeunload, then Shell::close_question), but
  // leaves the window open: `done` hears whether the person agreed to leave the page.
  virtual void ask_to_leave(std::string_view window, std::function<void(bool leave)> done) = 0;

  // Runs `fn` on the main thread after `delay`, unless cancelled first.
  using TimerId = std::uint64_t;
  virtual TimerId after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void cancel(TimerId timer) = 0;

  // The user's download folder (it may not exist yet).
  virtual std::string download_folder() const = 0;
  // Stops the engine's download into `download.partial`, if it still runs; its end is reported
  // with Shell::download_finished (or download_landed) as any other, if the engine reports it.
  virtual void cancel_download(const Download& download) = 0;

  // Whether the pages need the core's `Notification` interface in place of the engine's: the engine
  // has none of its own, or leaves the desktop's to the client. When false, the backend shows the
  // engine's notifications itself (bounded as notification_limits.h says, with the granted origins
  // known to the engine from the start) and the two primitives below are never called.
  virtual bool page_notifications() const = 0;
  // Shows a notification on the desktop on behalf of the window's page; `id` names it in the
  // reports (Shell::notification_clicked, notification_closed) and in `close_notification`.
  virtual Status show_notification(std::string_view window, std::uint64_t id,
                                   const NativeNotification& notification) = 0;
  // Takes it off the desktop, shown or still on its way; an unknown id is no error.
  virtual void close_notification(std::uint64_t id) = 0;
};

}  // namespace qor::shell
