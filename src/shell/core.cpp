#include <algorithm>
#include <cctype>
#include <random>

#include "common/assets.h"
#include "common/http_status.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/utf8.h"
#include "shell/backend.h"
#include "shell/downloads.h"
#include "shell/failure.h"
#include "shell/shell.h"
#include "url/url.h"

namespace qor::shell {

namespace {

std::string new_token() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    out += part;
  }
  return out;
}

// nlohmann refuses to write invalid UTF-8; a page must still get an answer.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string js_string(std::string_view text) {
  return dump(json(utf8::lossy(text)));
}

std::string_view content_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

Status no_view(std::string_view label) {
  return fail("no web view with label " + std::string(label));
}

constexpr std::string_view kMain = "main";
constexpr std::string_view kFailurePage = "qor://localhost/failed.html";
constexpr std::string_view kSettingsPage = "qor://localhost/index.html";
// The built-in pages' background, so that the window never flashes light before they paint.
constexpr Color kDark{15 / 255.0, 17 / 255.0, 21 / 255.0};
constexpr Color kWhite{1, 1, 1};

// The client's own origin, exactly: qor://localhost, no port, no user information.
bool own_origin(const url::Url& u) {
  return u.scheme == "qor" && u.host == "localhost" && !u.port && u.username.empty() &&
         u.password.empty();
}

bool is_own_page(std::string_view address) {
  const auto u = url::parse(address);
  return u.ok() && own_origin(*u);
}

// Any address of the client's scheme, whatever host it names: none of them is a server's to open.
bool own_scheme(std::string_view address) {
  if (const auto u = url::parse(address); u.ok()) return u->scheme == "qor";
  std::string head(address.substr(0, 4));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return head == "qor:";
}

// What the system's mail and telephone programs take, rather than the web view.
bool mail_or_telephone(std::string_view address) {
  const auto u = url::parse(address);
  return u.ok() && (u->scheme == "mailto" || u->scheme == "tel");
}

bool same_address(std::string_view a, std::string_view b) {
  const auto ua = url::parse(a);
  const auto ub = url::parse(b);
  return ua.ok() && ub.ok() ? ua->href() == ub->href() : a == b;
}

// A few seconds at first, growing to a minute.
std::chrono::seconds backoff(int tries) {
  constexpr std::chrono::seconds steps[] = {std::chrono::seconds(5), std::chrono::seconds(10),
                                            std::chrono::seconds(20), std::chrono::seconds(40)};
  return tries >= 1 && tries <= 4 ? steps[tries - 1] : std::chrono::seconds(60);
}

std::string_view kind_name(LoadError::Kind kind) {
  switch (kind) {
    case LoadError::Refused:
      return "refused";
    case LoadError::Unreachable:
      return "unreachable";
    case LoadError::NameNotFound:
      return "name-not-found";
    case LoadError::Tls:
      return "tls";
    case LoadError::TimedOut:
      return "timed-out";
    case LoadError::Cancelled:
      return "cancelled";
    case LoadError::CannotShow:
      return "cannot-show";
    case LoadError::Http:
      return "http";
    case LoadError::Crashed:
      return "crashed";
    case LoadError::Other:
      break;
  }
  return "other";
}

// A proxy's answers while the server behind it is away: worth the failure page and its retries.
// Every other status is the server's own page to show.
std::string_view gateway_status(int status) {
  return status == 502 || status == 503 || status == 504 ? reason_phrase(status)
                                                         : std::string_view();
}

// host[:port] of a server address, as the person typed it; the address itself if it has none.
std::string server_name(std::string_view address) {
  const auto u = url::parse(address);
  if (!u.ok() || !u->host || u->host->empty()) return utf8::lossy(address);
  return *u->host + (u->port ? ":" + std::to_string(*u->port) : "");
}

std::string file_name(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// The calls of the pages' `Notification` interface (assets/notifications.js), and the event that
// tells a document of its notifications' clicks and closes.
constexpr std::string_view kNotificationSpace = "notification:";
constexpr std::string_view kNotificationEvent = "notification";

// A string member of a call's arguments: "" when absent, nothing when it is not text.
std::optional<std::string> text_arg(const json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A blank window for longer than this says what it is waiting for.
constexpr std::chrono::milliseconds kConnectingAfter{800};
// A page process that stays up this long has stopped crashing.
constexpr std::chrono::seconds kCrashesForgotten{60};
// Why the page the person was using came back empty.
constexpr std::string_view kReloadedAfterCrash = "页面出错，已重新载入：未保存的内容可能已丢失";

}  // namespace

std::string refusal_text(std::string_view name) {
  return "Command " + utf8::lossy(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
  return "Command " + utf8::lossy(name) + " not found";
}

std::optional<RelayCall> split_relay_call(std::string_view text) {
  RelayCall call;
  std::size_t at = 0;
  const auto line = [&](std::string_view& into) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    into = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string_view length;
  if (!line(call.token) || !line(call.origin) || !line(length) || length.empty() ||
      length.size() > 10 ||
      !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::size_t units = 0;
  for (const char c : length) units = units * 10 + static_cast<std::size_t>(c - '0');
  // The name's UTF-16 code units, walked in its UTF-8: a four-byte character is two of them.
  std::size_t end = at;
  while (units > 0) {
    if (end >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[end]);
    const std::size_t size = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 0;
    const std::size_t counts = size == 4 ? 2 : 1;
    if (size == 0 || counts > units) return std::nullopt;
    units -= counts;
    end += size;
  }
  if (end >= text.size() || text[end] != '\n') return std::nullopt;
  call.name = text.substr(at, end - at);
  call.args = text.substr(end + 1);
  return call;
}

Shell::Shell(ShellOptions options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

Shell::~Shell() {
  discard_downloads();
}

Result<std::unique_ptr<Shell>> Shell::create(ShellOptions options, const BackendFactory& make) {
  std::unique_ptr<Shell> shell(new Shell(std::move(options)));
  auto backend = make(*shell);
  if (!backend) return fail(backend.error());
  shell->backend_ = std::move(*backend);
  return shell;
}

void Shell::post(std::function<void()> fn) {
  backend_->post(std::move(fn));
}

bool Shell::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

Status Shell::run(std::function<Status()> setup) {
  Status result;
  const Status ran = backend_->run([&] {
    result = setup();
    if (!result) backend_->quit();
  });
  if (!ran) return ran;
  return result;
}

void Shell::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
}

std::string Shell::notifications_script(bool window_view) const {
  // The interface is a function of the origins that may notify in this web view, so that a page
  // reads its permission from its start. Escaped to ASCII: an older engine takes U+2028 in a
  // string literal for the end of a line.
  const json origins = window_view ? json(options_.notifying_origins) : json::array();
  std::string script(assets::notifications_js());
  while (!script.empty() && std::isspace(static_cast<unsigned char>(script.back()))) {
    script.pop_back();
  }
  return script + "(" + origins.dump(-1, ' ', true) + ");\n";
}

std::vector<std::string> Shell::scripts_for(const std::vector<std::string>& page_scripts,
                                            bool window_view) const {
  std::vector<std::string> scripts{std::string(assets::page_api_js())};
  if (backend_->page_notifications()) scripts.push_back(notifications_script(window_view));
  scripts.insert(scripts.end(), options_.webview_scripts.begin(), options_.webview_scripts.end());
  scripts.insert(scripts.end(), page_scripts.begin(), page_scripts.end());
  return scripts;
}

Status Shell::create_window(const WindowOptions& options) {
  if (has_window(options.label)) {
    return fail("a window with label " + options.label + " already exists");
  }
  if (views_.contains(options.label)) {
    return fail("a web view with label " + options.label + " already exists");
  }
  const NativeWindow native{options.label,
                            options.title,
                            options.inner_size,
                            options.min_size,
                            {options.label, options.url, scripts_for(options.page_scripts, true),
                             is_own_page(options.url) ? kDark : kWhite},
                            options_.window_icon,
                            options.placement};
  // Known before the backend starts the load, so that a commit always finds its view.
  windows_.push_back(options.label);
  views_.emplace(options.label, View{options.label, options.label, "", 0, "", {}});
  if (auto made =
          navigate(options.label, options.url, [&] { return backend_->create_window(native); });
      !made) {
    std::erase(windows_, options.label);
    views_.erase(options.label);
    return made;
  }
  return {};
}

bool Shell::has_window(std::string_view label) const {
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::optional<std::string> Shell::window_of(std::string_view webview) const {
  auto it = views_.find(webview);
  if (it == views_.end()) return std::nullopt;
  return it->second.window;
}

std::vector<std::string> Shell::webviews_in(std::string_view window) const {
  std::vector<std::string> out;
  for (const auto& [label, view] : views_) {
    if (view.window == window) out.push_back(label);
  }
  return out;
}

View* Shell::find(std::string_view webview) {
  auto it = views_.find(webview);
  return it == views_.end() ? nullptr : &it->second;
}

Status Shell::eval(std::string_view webview, std::string_view script) {
  if (!find(webview)) return no_view(webview);
  return backend_->eval(webview, script);
}

Status Shell::add_child_webview(std::string_view window, const WebViewOptions& options) {
  if (!has_window(window)) return fail("no window with label " + std::string(window));
  if (views_.contains(options.label)) {
    return fail("a web view with label " + options.label + " already exists");
  }
  views_.emplace(options.label,
                 View{options.label, std::string(window), "", 0, "", options.bounds});
  if (auto made = backend_->add_webview(
          window, {options.label, options.url, scripts_for({}, false), kWhite}, options.bounds);
      !made) {
    views_.erase(options.label);
    return made;
  }
  return {};
}

Status Shell::set_webview_position(std::string_view webview, double x, double y) {
  return change_bounds(webview, [&](Rect& r) {
    r.x = x;
    r.y = y;
  });
}

Status Shell::set_webview_size(std::string_view webview, double w, double h) {
  return change_bounds(webview, [&](Rect& r) {
    r.w = w;
    r.h = h;
  });
}

Status Shell::change_bounds(std::string_view webview, const std::function<void(Rect&)>& change) {
  View* view = find(webview);
  if (!view) return no_view(webview);
  Rect bounds = view->bounds;
  change(bounds);
  // The record follows the native view: a failed move changes neither.
  if (auto done = backend_->set_bounds(webview, bounds); !done) return done;
  view->bounds = bounds;
  return {};
}

Status Shell::close_webview(std::string_view webview) {
  View* view = find(webview);
  if (!view) return no_view(webview);
  if (view->label == view->window) return backend_->close_window(view->window);
  const std::string label = view->label;
  if (auto closed = backend_->close_webview(label); !closed) return closed;
  forget(label);
  return {};
}

std::optional<Monitor> Shell::primary_monitor() const {
  return backend_->primary_monitor();
}

std::vector<WorkArea> Shell::work_areas() const {
  return backend_->work_areas();
}

std::string Shell::storage_folder() const {
  return backend_->storage_folder();
}

void Shell::window_left(std::string_view window, const WindowState& state) {
  if (options_.window_left) options_.window_left(window, state);
}

void Shell::forget(std::string_view webview) {
  drop_notifications(webview);
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.webview == webview; });
  drop_own_navigation(webview);
  if (auto it = views_.find(webview); it != views_.end()) views_.erase(it);
}

void Shell::subscribe(const Caller& caller, std::string event) {
  const View* view = find(caller.webview);
  // A document that is gone by now, or none yet, would never hear of it.
  if (!view || view->document == 0 || view->document != caller.document) return;
  for (const auto& s : subscriptions_) {
    if (s.webview == caller.webview && s.document == caller.document && s.event == event) return;
  }
  if (auto it = announced_.find(event); it != announced_.end()) {
    (void)backend_->eval_in_relay(view->label, event_script(view->token, event, it->second));
  }
  subscriptions_.push_back({caller.webview, caller.document, event});
  if (options_.subscribed) options_.subscribed(caller, event);
}

Status Shell::emit(std::string_view event, const json& payload) {
  for (const auto& s : subscriptions_) {
    if (s.event != event) continue;
    const View* view = find(s.webview);
    if (!view || view->document != s.document) continue;
    // The relay drops it too if another document has taken the web view since.
    (void)backend_->eval_in_relay(view->label, event_script(view->token, event, payload));
  }
  return {};
}

Status Shell::announce(std::string_view event, const json& payload) {
  announced_.insert_or_assign(std::string(event), payload);
  return emit(event, payload);
}

void Shell::quit() {
  backend_->quit();
}

void Shell::committed(std::string_view webview, std::string url) {
  View* view = find(webview);
  if (!view) return;
  view->url = std::move(url);
  ++view->document;
  // Whatever the client had started there is over or superseded.
  drop_own_navigation(webview);
  view->token = new_token();
  std::erase_if(subscriptions_, [&](const Subscription& s) {
    return s.webview == webview && s.document != view->document;
  });
  drop_notifications(webview, view->document);
  // Only the document just committed receives the token; a call still on its way from the
  // previous one carries the old token and is refused.
  (void)backend_->eval_in_relay(webview, token_script(view->token));
  if (webview != view->window) return;
  // Again at the commit: a load started by a page's script reports its start before its address.
  (void)backend_->set_background(webview, is_own_page(view->url) ? kDark : kWhite);
  if (webview != kMain) return;
  backend_->cancel(std::exchange(load_timer_, 0));
  backend_->cancel(std::exchange(status_timer_, 0));
  loading_.clear();
  show_status("");
  // So that the settings page can offer the way back to it.
  if (!own_scheme(view->url)) left_page_ = view->url;
  // The server answered, or the user went elsewhere: the failure is over.
  if (view->url != kFailurePage) end_failure();
  if (std::exchange(reloaded_after_crash_, false) && view->url != kFailurePage) {
    (void)notice(kMain, kReloadedAfterCrash);
  }
}

void Shell::message(std::string_view webview, const std::optional<std::string>& token,
                    const std::optional<std::string>& name, const std::optional<std::string>& args,
                    std::string origin, std::function<void(std::string)> reply) {
  if (!name || !args) {
    reply(reply_text(fail(std::string(kInvalidCall))));
    return;
  }
  const View* view = find(webview);
  if (!view || !token || view->token.empty() || *token != view->token) {
    reply(reply_text(fail(refusal_text(*name))));
    return;
  }
  if (answer_own_page(*view, *name, reply)) return;
  if (answer_notification(*view, origin, *name, *args, reply)) return;
  if (!handler_) {
    reply(reply_text(fail(not_found_text(*name))));
    return;
  }
  const Caller caller{view->window, view->label, view->url, view->document, std::move(origin)};
  auto shared = std::make_shared<std::function<void(std::string)>>(std::move(reply));
  handler_(caller, *name, *args, [this, shared](Result<json> result) {
    // Immediate commands answer on the main thread: no extra turn of the loop for them.
    if (on_main_thread()) {
      (*shared)(reply_text(result));
      return;
    }
    post([shared, text = reply_text(result)] { (*shared)(text); });
  });
}

void Shell::message(std::string_view webview, std::string_view call,
                    std::optional<std::string> origin, std::function<void(std::string)> reply) {
  const auto parts = split_relay_call(call);
  if (!parts) {
    reply(reply_text(fail(std::string(kInvalidCall))));
    return;
  }
  message(webview, std::string(parts->token), std::string(parts->name), std::string(parts->args),
          origin ? std::move(*origin) : std::string(parts->origin), std::move(reply));
}

bool Shell::may_notify(std::string_view webview, std::string origin) {
  const View* view = find(webview);
  // Whatever a granted origin may call from the panel, it may not speak for the workspace there.
  if (!view || view->label != view->window || origin == "null") return false;
  const auto& granted = options_.notifying_origins;
  return std::find(granted.begin(), granted.end(), origin) != granted.end();
}

bool Shell::answer_notification(const View& view, std::string origin, std::string_view name,
                                std::string_view args,
                                const std::function<void(std::string)>& reply) {
  // Where the engine shows the pages' notifications itself, these names are nobody's: the
  // command handler refuses them like any other.
  if (!name.starts_with(kNotificationSpace) || !backend_->page_notifications()) return false;
  const bool allowed = may_notify(view.label, origin);
  if (name == "notification:permission") {
    reply(reply_text(json(allowed ? "granted" : "denied")));
    return true;
  }
  const std::string invalid = "invalid args for command `" + utf8::lossy(name) + "`: ";
  json parsed = json::object();
  try {
    if (!args.empty()) parsed = json::parse(args);
  } catch (const json::exception& e) {
    reply(reply_text(fail(invalid + json_error_text(e))));
    return true;
  }
  if (!parsed.is_object()) {
    reply(reply_text(fail(invalid + "expected an object")));
    return true;
  }
  if (name == "notification:show") {
    if (!allowed) {
      reply(reply_text(fail("notifications are not allowed for this page")));
      return true;
    }
    const auto title = text_arg(parsed, "title"), body = text_arg(parsed, "body"),
               icon = text_arg(parsed, "icon"), tag = text_arg(parsed, "tag");
    if (!title || !body || !icon || !tag) {
      reply(reply_text(fail(invalid + "title, body, icon and tag must be text")));
      return true;
    }
    const auto pace = notification_pace_.admit(options_.clock ? options_.clock()
                                                              : std::chrono::steady_clock::now());
    if (pace != NotificationPace::Verdict::Show) {
      if (pace == NotificationPace::Verdict::FirstDrop) {
        log_line(std::string(kNotificationsDropped) + origin);
      }
      reply(reply_text(fail(std::string(kTooManyNotifications))));
      return true;
    }
    const NativeNotification wanted = for_desktop({*title, *body, *icon, *tag});
    const std::uint64_t id = ++last_notification_;
    if (auto shown = backend_->show_notification(view.window, id, wanted); !shown) {
      log_line("通知未显示: " + shown.error());
      reply(reply_text(fail(shown.error())));
      return true;
    }
    // One of the origin's notifications still shown with the same tag is replaced, and beyond
    // the most shown at once the oldest goes: they close.
    std::vector<std::uint64_t> gone;
    for (const auto& n : notifications_) {
      if (!wanted.tag.empty() && n.tag == wanted.tag && n.origin == origin) gone.push_back(n.id);
    }
    std::size_t kept = notifications_.size() - gone.size();
    for (const auto& n : notifications_) {
      if (kept < kNotificationsShown) break;
      if (std::find(gone.begin(), gone.end(), n.id) != gone.end()) continue;
      gone.push_back(n.id);
      --kept;
    }
    for (const auto old : gone) {
      backend_->close_notification(old);
      notification_closed(old);
    }
    notifications_.push_back({id, view.label, view.document, std::move(origin), wanted.tag});
    reply(reply_text(json{{"id", id}}));
    return true;
  }
  if (name == "notification:close") {
    const auto it = parsed.find("id");
    const std::uint64_t id =
        it != parsed.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    // Only the document's own; another's, or one already gone, is left as it is.
    if (std::erase_if(notifications_, [&](const Notified& n) {
          return n.id == id && n.webview == view.label && n.document == view.document;
        })) {
      backend_->close_notification(id);
    }
    reply(reply_text(json(nullptr)));
    return true;
  }
  reply(reply_text(fail(not_found_text(name))));
  return true;
}

void Shell::drop_notifications(std::string_view webview, std::uint64_t keep_document) {
  std::erase_if(notifications_, [&](const Notified& n) {
    if (n.webview != webview || n.document == keep_document) return false;
    // Its document is gone: nobody is left to hear of it.
    backend_->close_notification(n.id);
    return true;
  });
}

void Shell::tell_notification(std::uint64_t id, std::string_view type) {
  const auto it = std::find_if(notifications_.begin(), notifications_.end(),
                               [&](const Notified& n) { return n.id == id; });
  if (it == notifications_.end()) return;
  const View* view = find(it->webview);
  if (!view || view->document != it->document) return;
  (void)backend_->eval_in_relay(
      view->label, event_script(view->token, kNotificationEvent, json{{"id", id}, {"type", type}}));
}

void Shell::notification_clicked(std::uint64_t id) {
  const auto it = std::find_if(notifications_.begin(), notifications_.end(),
                               [&](const Notified& n) { return n.id == id; });
  if (it == notifications_.end()) return;
  if (const View* view = find(it->webview)) (void)present(view->window);
  tell_notification(id, "click");
}

void Shell::notification_closed(std::uint64_t id) {
  tell_notification(id, "close");
  std::erase_if(notifications_, [&](const Notified& n) { return n.id == id; });
}

bool Shell::may_navigate(std::string_view webview, std::string_view address,
                         const Navigation& how) {
  bool ours = false;
  if (auto it = own_navigations_.find(webview);
      !how.redirect && it != own_navigations_.end() &&
      (!it->second || same_address(*it->second, address))) {
    own_navigations_.erase(it);
    ours = true;
  }
  if (own_scheme(address)) {
    const View* view = find(webview);
    // The panel only ever shows server pages; a server never sends anyone to the client's pages.
    if (view && view->label == view->window && !how.redirect && (ours || is_own_page(view->url))) {
      return true;
    }
    log_line("未打开客户端页面（页面无权打开）: " + url::for_log(address));
    return false;
  }
  // The client's own loads go ahead, so that one the web view cannot show ends on the failure
  // page rather than on nothing.
  if (how.shown || ours) return true;
  // Left to the engine, such a navigation would fail, and the page with it.
  if (!mail_or_telephone(address)) {
    log_line("未打开链接（不支持的地址）: " + url::for_log(address));
  } else if (!how.by_person) {
    log_line("未打开链接（没有用户操作）: " + url::for_log(address));
  } else if (options_.open_outside) {
    options_.open_outside(std::string(address));
  }
  return false;
}

Status Shell::navigate(std::string_view webview, std::optional<std::string> url,
                       const std::function<Status()>& start) {
  own_navigations_.insert_or_assign(std::string(webview), std::move(url));
  Status started = start();
  if (!started) drop_own_navigation(webview);
  return started;
}

void Shell::drop_own_navigation(std::string_view webview) {
  if (auto it = own_navigations_.find(webview); it != own_navigations_.end()) {
    own_navigations_.erase(it);
  }
}

Page Shell::page(std::string_view address) const {
  const auto u = url::parse(address);
  // Only qor://localhost is the client's own origin; any other host serves nothing.
  if (u.ok() && own_origin(*u) && options_.asset) {
    const std::string path = u->pathname();
    if (const auto body = options_.asset(path)) {
      return {200, std::string(content_type(path)), *body};
    }
  }
  return {404, "text/plain; charset=utf-8", "not found"};
}

void Shell::window_closed(std::string_view window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  const std::string label = *it;
  for (const auto& view : webviews_in(label)) forget(view);
  windows_.erase(it);
  offers_.erase(label);
  if (label == kMain) {
    backend_->cancel(std::exchange(load_timer_, 0));
    backend_->cancel(std::exchange(status_timer_, 0));
    backend_->cancel(std::exchange(crash_timer_, 0));
    backend_->cancel(std::exchange(progress_timer_, 0));
    progress_shown_ = false;
    end_failure();
    // Whatever is still downloading ends with the client; nothing stays under its name.
    discard_downloads();
  }
  // Closing the main window ends the client, as closing the last one would.
  if (label == "main" || windows_.empty()) quit();
}

Status Shell::present(std::string_view window) {
  if (!has_window(window)) return fail("no window with label " + std::string(window));
  return backend_->present(window);
}

Status Shell::notice(std::string_view window, std::string_view text) {
  if (!has_window(window)) return fail("no window with label " + std::string(window));
  return backend_->show_notice(window, text);
}

void Shell::load_started(std::string_view webview, std::string url) {
  if (webview != kMain) return;
  (void)backend_->set_background(webview, is_own_page(url) ? kDark : kWhite);
  backend_->cancel(std::exchange(load_timer_, 0));
  backend_->cancel(std::exchange(status_timer_, 0));
  show_status("");
  loading_ = url;
  start_progress(url);
  if (is_own_page(url)) return;
  // A server that takes the connection and never answers would otherwise leave the window blank.
  load_timer_ = backend_->after(options_.load_timeout, [this, url] {
    load_timer_ = 0;
    (void)backend_->stop(kMain);
    show_status("");
    show_failure(url, {LoadError::TimedOut, ""});
  });
  status_timer_ = backend_->after(kConnectingAfter, [this, url] {
    status_timer_ = 0;
    // The failure page's card says it, with the same count; nothing is laid over the card.
    if (const View* main = find(kMain); main && main->url == kFailurePage) return;
    const bool retrying = failure_ && failure_->url == url;
    show_status((retrying ? "正在重试连接 " : "正在连接 ") + server_name(url) + "…" +
                (retrying ? "（第 " + std::to_string(failure_->tries) + " 次）" : ""));
  });
}

void Shell::show_status(std::string text) {
  if (text.empty() && !status_shown_) return;
  status_shown_ = !text.empty();
  (void)backend_->set_status(kMain, text);
}

bool Shell::load_failed(std::string_view webview, std::string url, const LoadError& error) {
  // What the web view does not show is no fault of the server's: the page shown stays, in the
  // panel too, without an error page of the engine's over it.
  const bool cannot_show = error.kind == LoadError::CannotShow;
  if (webview != kMain) return cannot_show;
  backend_->cancel(std::exchange(load_timer_, 0));
  backend_->cancel(std::exchange(status_timer_, 0));
  show_status("");
  end_progress();
  loading_.clear();
  // A load the user or the client stopped, or one of the client's own pages, is no failure to
  // retry.
  if (error.kind == LoadError::Cancelled || is_own_page(url)) return false;
  // Unless there is no page to stay on: the client's first load, or its retry of one.
  const View* main = find(kMain);
  if (cannot_show && main && main->document > 0 && main->url != kFailurePage) return true;
  show_failure(std::move(url), error);
  return true;
}

bool Shell::http_status(std::string_view webview, std::string url, int status) {
  const std::string_view reason = gateway_status(status);
  if (webview != kMain || reason.empty() || is_own_page(url)) return false;
  backend_->cancel(std::exchange(load_timer_, 0));
  backend_->cancel(std::exchange(status_timer_, 0));
  show_status("");
  end_progress();
  loading_.clear();
  show_failure(std::move(url),
               {LoadError::Http, std::to_string(status) + " " + std::string(reason)});
  return true;
}

void Shell::page_process_gone(std::string_view webview, std::string reason) {
  const View* view = find(webview);
  if (!view) return;
  log_line("页面进程已退出: " + std::string(webview) + " (" + reason + ")");
  if (webview != kMain) {
    (void)backend_->reload(webview);
    return;
  }
  ++crashes_;
  backend_->cancel(crash_timer_);
  crash_timer_ = backend_->after(kCrashesForgotten, [this] {
    crash_timer_ = 0;
    crashes_ = 0;
  });
  // What the window was showing, or on its way to, or failing to reach.
  std::string url = failure_ ? failure_->url : view->url.empty() ? loading_ : view->url;
  if (url.empty()) url = std::string(kSettingsPage);
  backend_->cancel(std::exchange(load_timer_, 0));
  backend_->cancel(std::exchange(status_timer_, 0));
  show_status("");
  end_progress();
  // Once is bad luck: the page comes back at once, and the person hears why its state is gone. A
  // page that keeps taking its process down is given the failure page's back-off and says why.
  if (crashes_ == 1 && !failure_) {
    reloaded_after_crash_ = true;
    (void)navigate(kMain, url, [&] { return backend_->load(kMain, url); });
    return;
  }
  show_failure(std::move(url), {LoadError::Crashed, std::move(reason)}, true);
}

void Shell::show_failure(std::string url, const LoadError& error, bool reload_page) {
  reloaded_after_crash_ = false;
  if (failure_ && failure_->url == url) {
    failure_->error = error;
  } else {
    end_failure();
    failure_ = Failure{};
    failure_->url = std::move(url);
    failure_->error = error;
  }
  failure_->loading = false;
  const auto workspace = options_.workspace ? options_.workspace() : std::nullopt;
  auto policy = failure_policy(error.kind, failure_->url, workspace);
  failure_->workspace = on_workspace(failure_->url, workspace);
  failure_->heading = std::move(policy.heading);
  failure_->most_tries = policy.tries;
  log_line("加载失败（" + failure_->heading + "）: " + url::for_log(failure_->url) + " (" +
           std::string(kind_name(error.kind)) + (error.reason.empty() ? "" : ": " + error.reason) +
           ")");
  if (!failure_->most_tries || failure_->tries < *failure_->most_tries) {
    schedule_retry();
  } else {
    backend_->cancel(std::exchange(failure_->timer, 0));
    log_line("不再自动重试（已尝试 " + std::to_string(failure_->tries) +
             " 次）: " + url::for_log(failure_->url));
  }
  const View* main = find(kMain);
  if (main && (main->url != kFailurePage || reload_page)) {
    (void)navigate(kMain, std::string(kFailurePage),
                   [&] { return backend_->load(kMain, kFailurePage); });
  }
}

void Shell::schedule_retry() {
  backend_->cancel(std::exchange(failure_->timer, 0));
  const auto delay = backoff(failure_->tries);
  failure_->next_retry = std::chrono::steady_clock::now() + delay;
  failure_->timer = backend_->after(delay, [this] {
    failure_->timer = 0;
    retry_now();
  });
}

void Shell::retry_now() {
  if (!failure_ || !find(kMain)) return;
  backend_->cancel(std::exchange(failure_->timer, 0));
  ++failure_->tries;
  failure_->loading = true;
  // The failure page stays on screen while the load is provisional; the server's page replaces
  // it only when it answers.
  (void)navigate(kMain, failure_->url, [&] { return backend_->load(kMain, failure_->url); });
}

void Shell::end_failure() {
  if (!failure_) return;
  backend_->cancel(failure_->timer);
  failure_.reset();
}

bool Shell::answer_own_page(const View& view, std::string_view name,
                            const std::function<void(std::string)>& reply) {
  // Only the failure page in the main window, and only while the core shows it, is answered;
  // any other caller reaches the command handler like every call.
  if (view.label != kMain) return false;
  if (view.url == kSettingsPage && name == "left_page") {
    reply(reply_text(left_page_.empty() ? json(nullptr) : json(left_page_)));
    return true;
  }
  if (view.url == kSettingsPage && name == "back_to_workspace") {
    // The page just behind, when it is the workspace's, is found again as it was left (the
    // engine keeps it); a new load would start it afresh. False: nothing done.
    const auto behind = backend_->back_address(kMain);
    const bool went =
        behind && on_workspace(*behind, options_.workspace ? options_.workspace() : std::nullopt) &&
        navigate(kMain, std::nullopt, [&] { return backend_->go_back(kMain); }).ok();
    reply(reply_text(json(went)));
    return true;
  }
  if (view.url != kFailurePage) return false;
  if (name == "load_failure") {
    if (!failure_) {
      reply(reply_text(json(nullptr)));
      return true;
    }
    const auto left = std::chrono::ceil<std::chrono::seconds>(failure_->next_retry -
                                                              std::chrono::steady_clock::now());
    reply(reply_text(json{{"url", failure_->url},
                          {"address", url::display_address(failure_->url)},
                          {"heading", failure_->heading},
                          {"workspace", failure_->workspace},
                          {"kind", kind_name(failure_->error.kind)},
                          {"reason", failure_->error.reason},
                          {"tries", failure_->tries},
                          {"retryIn", failure_->timer ? std::max<long long>(0, left.count()) : 0},
                          {"retrying", failure_->loading},
                          // The client tries no more by itself: the person decides.
                          {"stopped", !failure_->timer && !failure_->loading},
                          {"back", backend_->back_address(kMain).has_value()},
                          {"timeout", options_.load_timeout.count() / 1000}}));
    return true;
  }
  if (name == "retry_load") {
    retry_now();
    reply(reply_text(json(nullptr)));
    return true;
  }
  return false;
}

void Shell::new_window_requested(std::string_view, std::string url, bool by_person) {
  // The engines keep most of these from coming (window.open without the person's activation);
  // whatever still comes without the person is refused here.
  if (!by_person) {
    log_line("未打开新窗口（没有用户操作）: " + url::for_log(url));
    return;
  }
  if (options_.open_outside) options_.open_outside(std::move(url));
}

void Shell::action(Action action) {
  // The log is there with or without a window.
  if (action == Action::ShowLog) {
    if (options_.show_log) options_.show_log();
    return;
  }
  if (!find(kMain)) return;
  switch (action) {
    case Action::Settings:
      (void)navigate(kMain, std::string(kSettingsPage),
                     [&] { return backend_->load(kMain, kSettingsPage); });
      break;
    case Action::Reload:
      // On the failure page, reloading means trying the server again.
      if (failure_ && find(kMain)->url == kFailurePage) {
        retry_now();
      } else {
        (void)navigate(kMain, std::nullopt, [&] { return backend_->reload(kMain); });
      }
      break;
    case Action::Back:
      (void)navigate(kMain, std::nullopt, [&] { return backend_->go_back(kMain); });
      break;
    case Action::Forward:
      (void)navigate(kMain, std::nullopt, [&] { return backend_->go_forward(kMain); });
      break;
    case Action::CheckForUpdates:
      if (options_.check_for_updates) options_.check_for_updates();
      break;
    case Action::ShowLog:
      break;
  }
}

void Shell::network_changed(bool available) {
  // Only while the client is still trying by itself: one that waits for the person goes on
  // waiting.
  if (available && failure_ && failure_->timer) retry_now();
}

Result<Download> Shell::download_started(std::string_view suggested_name) {
  auto reserved = reserve_download(backend_->download_folder(), suggested_name, stopped_);
  if (!reserved) {
    log_line("下载失败: " + reserved.error());
    return reserved;
  }
  downloads_.push_back({*reserved, file_name(reserved->path)});
  show_running(downloads_.back(), "正在下载：" + downloads_.back().name);
  return reserved;
}

void Shell::download_progress(const Download& download, std::uint64_t received,
                              std::uint64_t total) {
  auto it = std::find_if(downloads_.begin(), downloads_.end(),
                         [&](const Running& r) { return r.download.partial == download.partial; });
  if (it == downloads_.end()) return;
  // Told again only when the figure shown changes: a percent, or a MiB when the size is unknown.
  const long long step = total > 0 ? static_cast<long long>(std::min(received, total) * 100 / total)
                                   : static_cast<long long>(received >> 20);
  if (step == it->shown) return;
  it->shown = step;
  show_running(*it, "正在下载：" + it->name + "（" +
                        (total > 0 ? std::to_string(step) + "%" : std::to_string(step) + " MB") +
                        "）");
}

std::optional<std::string> Shell::close_question(bool page_asks) const {
  if (!page_asks && downloads_.empty()) return std::nullopt;
  std::string text = page_asks ? "要离开此页面吗？" : "要关闭吗？";
  if (downloads_.empty()) return text;
  text += "\n仍在下载：";
  for (std::size_t i = 0; i < downloads_.size(); ++i) {
    text += (i ? "、" : "") + downloads_[i].name;
  }
  return text + "。关闭后下载会中止，不会留下文件。";
}

void Shell::discard_downloads() {
  for (const auto& running : std::exchange(downloads_, {})) stop_download(running.download);
  // What an engine wrote since an earlier stop goes too.
  for (const auto& stopped : stopped_) discard_download(stopped);
}

void Shell::download_finished(const Download& download, const Status& outcome) {
  auto it = std::find_if(downloads_.begin(), downloads_.end(),
                         [&](const Running& r) { return r.download.partial == download.partial; });
  // Stopped by the core: whatever the engine wrote since goes too.
  if (it == downloads_.end()) {
    (void)settle_stopped(download);
    return;
  }
  downloads_.erase(it);
  const std::string name = file_name(download.path);
  Status done = outcome;
  if (done) done = complete_download(download);
  if (!done) {
    discard_download(download);
    log_line("下载失败: " + name + ": " + done.error());
    (void)notice(kMain, "下载失败：" + name);
    return;
  }
  log_line("已下载: " + download.path);
  if (!has_window(kMain)) return;
  const std::string folder = download.path.substr(0, download.path.find_last_of('/'));
  (void)backend_->show_notice(kMain, "已下载到“下载”文件夹：" + name + "（点按打开文件夹）",
                              [this, folder] {
                                if (options_.open_folder) options_.open_folder(folder);
                              });
}

// `window`, not `globalThis`: the engine of an un-updated macOS 10.13 (Safari 11) lacks it.
std::string Shell::token_script(std::string_view token) {
  const std::string text = js_string(token);
  return "window.__qorToken = " + text +
         "; if (typeof window.__qorSetToken === 'function') window.__qorSetToken(" + text + ");";
}

std::string Shell::event_script(std::string_view token, std::string_view event,
                                const json& payload) {
  return "window.__qorDeliver(" + js_string(token) + ", " + js_string(event) + ", " +
         js_string(dump(payload)) + ");";
}

std::string Shell::reply_text(const Result<json>& result) {
  // Written around the value, not built as an object holding a copy of it: every call ends here.
  if (result.ok()) return "{\"ok\":true,\"value\":" + dump(result.value()) + "}";
  return "{\"error\":" + dump(json(result.error())) + ",\"ok\":false}";
}

}  // namespace qor::shell
