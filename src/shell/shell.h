// The web-view shell as the rest of the client sees it: a platform-free core that owns the
// windows and web views by label, attributes every bridge call to the document that made it,
// delivers events, answers calls and serves the built-in pages. The native work is done by one
// backend per platform (backend.h); README.md beside this file states the seam.
//
// Threads: `post` and `on_main_thread` may be called from any thread. Every other member is
// called on the main thread only; code on other threads reaches them through `on_main`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/notification_limits.h"

namespace qor::shell {

using json = nlohmann::json;

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct Color {
  double red = 1, green = 1, blue = 1;  // 0 to 1
  bool operator==(const Color&) const = default;
};

// The primary monitor (the one holding the menu bar on macOS) in physical pixels.
struct Monitor {
  double width = 0;
  double height = 0;
  double scale = 1;
};

// A screen as windows may use it, in logical pixels on the desktop: `area` is the part that windows
// may cover (the screen less the menu bar, the Dock, the desktop's panels); `frame` what a window's
// own frame adds around its content there (title bar, borders), zero where the window system does
// not tell before the window is shown. `primary`: the screen new windows open on.
struct WorkArea {
  Rect area;
  Size frame;
  bool primary = false;
};

// Where a window was and how it was shown: `frame` is its position (the top-left corner of the
// window on the desktop) and its inner size, in logical pixels; when it is maximised or full
// screen, the normal frame it goes back to.
struct WindowState {
  Rect frame;
  bool maximized = false;
  bool fullscreen = false;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // absolute; the built-in page is under the client's own origin
  Size inner_size;
  Size min_size;
  // Run at document start, top-level frame only, on every document of the window's web view.
  std::vector<std::string> page_scripts;
  // Shown as it was left; none: `inner_size`, centred.
  std::optional<WindowState> placement = std::nullopt;
};

struct WebViewOptions {
  std::string label;
  std::string url;
  Rect bounds;  // logical pixels from the top-left corner of the window's content area
};

// Who made a command call: the committed top-level document of the calling web view, as the
// backend reported its commit. Never anything the page says about itself.
struct Caller {
  std::string window;
  std::string webview;
  std::string url;
  std::uint64_t document = 0;  // changes with every committed navigation of the web view
  // The document's security origin as the engine serialises it: "null" when opaque (a sandboxed
  // document), whatever its URL says.
  std::string origin;
};

// Answers one command call. Called exactly once, from any thread.
using Reply = std::function<void(Result<json>)>;

// Receives every command call from a page, on the main thread. `args` is the call's argument
// text as the page sent it (JSON, not yet parsed).
using CommandHandler =
    std::function<void(const Caller&, std::string_view name, std::string_view args, Reply)>;

// The bridge's own error texts, each written once.
std::string refusal_text(std::string_view name);    // "Command <name> not allowed by ACL"
std::string not_found_text(std::string_view name);  // "Command <name> not found"
inline constexpr std::string_view kInvalidCall =
    "invalid call: the name and the arguments must be text";

// A call as the relay hands it to native code: one text, so the engine converts one string
// rather than an object of several, "<token>\n<origin>\n<name length>\n<name>\n<args>". The
// length counts UTF-16 code units, as the relay's script counts them, so a name may hold any
// character, line breaks and NULs included. Nothing when the text is not of that shape.
struct RelayCall {
  std::string_view token, origin, name, args;
};
std::optional<RelayCall> split_relay_call(std::string_view text);

// Why a top-level load failed, as the backend tells it. Refused to Other are network failures;
// Cancelled is a load stopped by the user, the client or a decision of its own; CannotShow is an
// address or content that the web view does not show itself (a mail or telephone address, a
// plug-in's type), no fault of the server's.
struct LoadError {
  enum Kind {
    Refused,
    Unreachable,
    NameNotFound,
    Tls,
    TimedOut,
    Other,
    Cancelled,
    CannotShow,
    Http,
    Crashed
  };
  Kind kind = Other;
  std::string reason;  // the engine's own words; the status line for Http
};

// How a navigation came about, as the engine tells it.
struct Navigation {
  bool redirect = false;   // a server sent it there
  bool by_person = false;  // the person's own click or key: the engine's user gesture
  bool shown = true;       // the web view shows addresses of this scheme itself
};

// What the user asked for with a key or a menu item. ShowLog: the folder of the log file.
enum class Action { Settings, Reload, Back, Forward, CheckForUpdates, ShowLog };

// The client's own offer of a newer release, as the window shows it over the page. Every text is
// shown as text, never as markup or a link. An empty button label leaves that button out.
struct OfferView {
  std::string title;    // "发现新版本 0.2.2"
  std::string notes;    // the release's notes, reachable from the offer; may be empty
  std::string message;  // progress, the reason of a failure, or how to get the release
  std::string install;  // "安装并重启"
  std::string later;    // "稍后"
  bool busy = false;    // an install is running: no button takes a click
  bool operator==(const OfferView&) const = default;
};

// What the person chose in the offer.
enum class OfferChoice { Install, Later };

struct ShellOptions {
  // Names the web view's storage, whatever the binary is called.
  std::string storage_name;
  // Titles the window's dialogs (the pages' alert, confirm, prompt).
  std::string product_name;
  // PNG bytes of the window icon.
  std::string_view window_icon;
  // How long a top-level load of the main window may go without an answer.
  std::chrono::milliseconds load_timeout{30000};
  // An address that the person asked to open outside the client: a new window's (a link with
  // target _blank or clicked for one, window.open), or a mail or telephone link. It never gets a
  // web view of its own.
  std::function<void(std::string url)> open_outside;
  // Pages of the client's own origin, qor://localhost/<path>: the bytes for a path, or nothing.
  std::function<std::optional<std::string_view>(std::string_view path)> asset;
  // Run at document start in the top-level frame of every web view (main window and panel).
  std::vector<std::string> webview_scripts;
  // Shows the person a folder (the finished download's notice, clicked).
  std::function<void(std::string folder)> open_folder;
  // Shows the person the log file's folder (Action::ShowLog).
  std::function<void()> show_log;
  // A window is closing (or the client quits with it open): where it was and how it was shown.
  std::function<void(std::string_view window, const WindowState& state)> window_left;
  // The origins whose documents may show desktop notifications, in a window's own web view only
  // (never in a web view laid over a window, never an opaque origin); none: no page may. Known
  // before any page loads, so that a page reads its permission from its start.
  std::vector<std::string> notifying_origins;
  // What the core paces those notifications by; the steady clock when none (a test moves its
  // own).
  std::function<std::chrono::steady_clock::time_point()> clock;
  // The person asked for an update check (the macOS application menu's item).
  std::function<void()> check_for_updates;
  // A document subscribed to `event` (through the gate, so it may hear it).
  std::function<void(const Caller& page, std::string_view event)> subscribed;
  // The workspace's address as stored now, when start-up would open it (server mode); none
  // otherwise. A failed load on its server is the workspace's; any other is another site's.
  std::function<std::optional<std::string>()> workspace;
};

// The answers to the question asked before a page with unsaved work is left: staying, which keeps
// the work, is the default (Enter) and what Esc answers.
inline constexpr std::string_view kStayButton = "留在此页";
inline constexpr std::string_view kLeaveButton = "离开";

// A built-in page as the backend hands it to the web view.
struct Page {
  int status = 200;
  std::string content_type;
  std::string_view body;
};

// A web view as the core knows it.
struct View {
  std::string label;
  std::string window;          // the label of the window that holds it
  std::string url;             // committed top-level URL
  std::uint64_t document = 0;  // counts commits
  std::string token;           // held by the committed document's relay only
  Rect bounds;                 // child web views: where they lie over the window's content
};

class Backend;

// A download in progress: written to `partial`, moved to `path` (reserved, empty until then) once
// complete.
struct Download {
  std::string path;
  std::string partial;
};

class Shell {
 public:
  using BackendFactory = std::function<Result<std::unique_ptr<Backend>>(Shell&)>;

  // Made on the thread that becomes the main thread.
  static Result<std::unique_ptr<Shell>> create(ShellOptions options, const BackendFactory& make);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Any thread: runs `fn` on the main thread, soon.
  void post(std::function<void()> fn);
  bool on_main_thread() const;

  // Runs the event loop; `setup` runs once when it is ready, and its failure ends the loop.
  // Returns when the application ends, or an error when it cannot run at all.
  Status run(std::function<Status()> setup);
  void set_command_handler(CommandHandler handler);

  Status create_window(const WindowOptions& options);
  bool has_window(std::string_view label) const;
  // The label of the window that holds this web view, if the web view exists.
  std::optional<std::string> window_of(std::string_view webview) const;
  std::vector<std::string> webviews_in(std::string_view window) const;

  // Hands a script to the web view to run in the page's world; does not wait for it.
  Status eval(std::string_view webview, std::string_view script);

  Status add_child_webview(std::string_view window, const WebViewOptions& options);
  Status set_webview_position(std::string_view webview, double x, double y);
  Status set_webview_size(std::string_view webview, double w, double h);
  // A successful close frees the label at once. A window's own web view closes its window.
  Status close_webview(std::string_view webview);

  std::optional<Monitor> primary_monitor() const;
  // Every screen there is now, as windows may use it.
  std::vector<WorkArea> work_areas() const;
  // The folder of the web views' persistent storage (it may not exist yet).
  std::string storage_folder() const;

  // Events reach only documents that subscribed (through the gate) and are still shown.
  void subscribe(const Caller& caller, std::string event);
  Status emit(std::string_view event, const json& payload);
  // Emits, and keeps the payload for documents that subscribe to `event` later in this run: each
  // of them hears the last one once.
  Status announce(std::string_view event, const json& payload);

  // Ends the event loop, and with it `run`.
  void quit();

  // Raises the window and gives it the keyboard (a second launch hands over to this one).
  Status present(std::string_view window);
  // A short notice over the window that goes away by itself.
  Status notice(std::string_view window, std::string_view text);

  // The client's update offer over the window (offer.cpp): shown, or changed while shown, until
  // hidden; `chosen` hears the person's choice. Only the client itself reaches it, never a page.
  Status show_offer(std::string_view window, const OfferView& offer,
                    std::function<void(OfferChoice)> chosen);
  void hide_offer(std::string_view window);
  // The question closing asks, without the closing: the page's own (beforeunload) and running
  // downloads. `done` hears whether the person agreed to leave the page.
  void ask_to_leave(std::string_view window, std::function<void(bool leave)> done);
  // Whether a document still shown in `window` listens for `event` (it subscribed through the
  // gate, so it may hear it).
  bool listening(std::string_view window, std::string_view event) const;
  // Forgets the payload `announce` keeps for later subscribers of `event`.
  void withdraw(std::string_view event);

  const std::map<std::string, View, std::less<>>& views() const { return views_; }

  // What the backend reports, on the main thread.
  // A web view's top-level document was committed at `url`.
  void committed(std::string_view webview, std::string url);
  // A call arrived from the bridge relay of `webview`: the fields as the relay sent them, nullopt
  // where one was not text, and the calling document's security origin as the engine reports it.
  // `reply` takes the answer's text exactly once, on the main thread.
  void message(std::string_view webview, const std::optional<std::string>& token,
               const std::optional<std::string>& name, const std::optional<std::string>& args,
               std::string origin, std::function<void(std::string)> reply);
  // The same, for a call in the relay's one text; `origin` when the engine names the caller's
  // natively, otherwise the one the relay read.
  void message(std::string_view webview, std::string_view call, std::optional<std::string> origin,
               std::function<void(std::string)> reply);
  // A navigation in `webview` (of its top-level frame or of a frame inside it) towards `url` is
  // about to start. False: the backend does not let it happen.
  bool may_navigate(std::string_view webview, std::string_view url, const Navigation& how);
  // The document shown in `webview`, of security `origin` as the engine reports it, asks to show
  // desktop notifications, or shows one. False: refused, or dropped.
  bool may_notify(std::string_view webview, std::string origin);
  // The person clicked a notification the core asked for (Backend::show_notification), or it left
  // the desktop without the client closing it.
  void notification_clicked(std::uint64_t id);
  void notification_closed(std::uint64_t id);
  // The person chose in the window's update offer.
  void offer_chosen(std::string_view window, OfferChoice choice);
  // A web view asked for a page of the client's own scheme.
  Page page(std::string_view url) const;
  // A window is gone, however it was closed.
  void window_closed(std::string_view window);
  // Where a window was when it closed, or when the client quit with it open.
  void window_left(std::string_view window, const WindowState& state);
  // A top-level load started in a web view, towards `url`.
  void load_started(std::string_view webview, std::string url);
  // A top-level load failed before it committed. True when the engine must show no error page of
  // its own: the core shows its failure page, or keeps the page that is shown.
  bool load_failed(std::string_view webview, std::string url, const LoadError& error);
  // How far the engine reckons the web view's load has come, from 0 to 1.
  void load_progress(std::string_view webview, double fraction);
  // The top-level load is over: the page's load event has run.
  void load_finished(std::string_view webview);
  // A page asked for a new window, with the address it would show; `by_person` as for a
  // navigation.
  void new_window_requested(std::string_view webview, std::string url, bool by_person);
  void action(Action action);
  void network_changed(bool available);
  // A download is about to start: where to write it, or why not. See downloads.h.
  Result<Download> download_started(std::string_view suggested_name);
  void download_progress(const Download& download, std::uint64_t received, std::uint64_t total);
  // However it ended, cancelled by the core (Backend::cancel_download) included.
  void download_finished(const Download& download, const Status& outcome);
  // The engine finished the download into `landing_path(download)` (downloads.h) instead of the
  // partial file: it becomes the download while the core still runs it, and goes otherwise.
  void download_landed(const Download& download);
  // The main frame's answer arrived with this HTTP status. True when the core shows the failure
  // page instead, so that the backend drops the answer.
  bool http_status(std::string_view webview, std::string url, int status);
  // The web view's page process ended (crashed, ran out of memory, was killed), for `reason`.
  void page_process_gone(std::string_view webview, std::string reason);
  // What closing a window asks the person, or nothing to ask: `page_asks` when its page wants to be
  // asked before it is left; downloads still running are named.
  std::optional<std::string> close_question(bool page_asks) const;

  // The scripts the relay of every backend answers to (backend.h): hand a document its token,
  // deliver an event to the document that holds `token`.
  static std::string token_script(std::string_view token);
  static std::string event_script(std::string_view token, std::string_view event,
                                  const json& payload);
  // The reply text the relay passes back to the page: {"ok":true,"value":...} or
  // {"ok":false,"error":"..."}.
  static std::string reply_text(const Result<json>& result);

 private:
  explicit Shell(ShellOptions options);
  View* find(std::string_view webview);
  // What a web view runs at document start; `window_view` for a window's own web view, which
  // alone may notify.
  std::vector<std::string> scripts_for(const std::vector<std::string>& page_scripts,
                                       bool window_view) const;
  std::string notifications_script(bool window_view) const;
  void forget(std::string_view webview);
  Status change_bounds(std::string_view webview, const std::function<void(Rect&)>& change);
  // The main window's failure page and its retries.
  void show_failure(std::string url, const LoadError& error, bool reload_page = false);
  void schedule_retry();
  void retry_now();
  void end_failure();
  void show_status(std::string text);
  // The progress line of the main window's load: shown only when the load takes a while.
  void start_progress(std::string_view url);
  void end_progress();
  void discard_downloads();
  // Downloads (running_downloads.cpp): the running one's notice, the person's cancel, and the
  // downloads the core has stopped whose end the engine has not reported yet.
  struct Running;
  void show_running(const Running& running, const std::string& text);
  void cancel_download(const std::string& partial);
  void stop_download(const Download& download);
  bool settle_stopped(const Download& download);
  bool answer_own_page(const View& view, std::string_view name,
                       const std::function<void(std::string)>& reply);
  // The pages' notifications where the core provides their interface: the calls of that
  // interface, and what is left of them when their document goes.
  bool answer_notification(const View& view, std::string origin, std::string_view name,
                           std::string_view args, const std::function<void(std::string)>& reply);
  void drop_notifications(std::string_view webview, std::uint64_t keep_document = 0);
  void tell_notification(std::uint64_t id, std::string_view type);
  // Navigations of the client's own making, so that they may reach its own pages: to `url`, or
  // through history or a reload when nullopt.
  Status navigate(std::string_view webview, std::optional<std::string> url,
                  const std::function<Status()>& start);
  void drop_own_navigation(std::string_view webview);

  struct Subscription {
    std::string webview;
    std::uint64_t document;
    std::string event;
  };

  ShellOptions options_;
  std::thread::id main_thread_;
  CommandHandler handler_;
  std::vector<std::string> windows_;
  std::map<std::string, View, std::less<>> views_;
  std::vector<Subscription> subscriptions_;
  std::map<std::string, std::optional<std::string>, std::less<>> own_navigations_;
  std::uint64_t load_timer_ = 0;
  std::uint64_t status_timer_ = 0;
  bool status_shown_ = false;
  std::uint64_t progress_timer_ = 0;
  bool progress_shown_ = false;
  double progress_ = 0;
  std::string loading_;  // the main window's top-level load not committed yet
  // The last server page the main window showed.
  std::string left_page_;
  std::map<std::string, json, std::less<>> announced_;
  int crashes_ = 0;  // of the main window's page process, since it last stayed up a while
  std::uint64_t crash_timer_ = 0;
  bool reloaded_after_crash_ = false;  // until the page loaded again is committed
  struct Running {
    Download download;
    std::string name;
    long long shown = -1;  // the percent (or MiB when the size is unknown) last told
  };
  std::vector<Running> downloads_;
  // Their files are gone; their names stay taken until the engine has let go of them.
  std::vector<Download> stopped_;
  struct Notified {
    std::uint64_t id = 0;
    std::string webview;
    std::uint64_t document = 0;
    std::string origin;
    std::string tag;
  };
  std::vector<Notified> notifications_;
  std::uint64_t last_notification_ = 0;
  NotificationPace notification_pace_;
  // The update offer's window and whoever hears the person's choice.
  std::map<std::string, std::function<void(OfferChoice)>, std::less<>> offers_;
  struct Failure {
    std::string url;
    LoadError error;
    int tries = 1;                  // loads of `url`, the one under way included
    bool loading = false;           // a try is under way
    bool workspace = false;         // on the workspace's own server
    std::string heading;            // what failed, as the failure page says it
    std::optional<int> most_tries;  // then the person decides; none: tried for good
    std::uint64_t timer = 0;        // the next automatic try
    std::chrono::steady_clock::time_point next_retry;
  };
  std::optional<Failure> failure_;
  // Last, so that it goes first: its native windows may still report to the core as they close.
  std::unique_ptr<Backend> backend_;
};

// The shell on this platform's backend. Fails when the application cannot run (no display).
Result<std::unique_ptr<Shell>> create_shell(const ShellOptions& options);

// Runs `fn(shell)` on the main thread and waits for its result. Called on the main thread, it runs
// `fn` directly (waiting there would never end).
template <class F>
auto on_main(Shell& shell, F&& fn) -> std::invoke_result_t<F, Shell&> {
  using R = std::invoke_result_t<F, Shell&>;
  if (shell.on_main_thread()) return fn(shell);
  auto task = std::make_shared<std::packaged_task<R()>>([&shell, &fn] { return fn(shell); });
  auto done = task->get_future();
  shell.post([task] { (*task)(); });
  return done.get();
}

}  // namespace qor::shell
