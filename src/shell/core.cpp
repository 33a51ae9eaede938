#include <algorithm>
#include <random>

#include "common/assets.h"
#include "common/utf8.h"
#include "shell/backend.h"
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

}  // namespace

std::string refusal_text(std::string_view name) {
  return "Command " + utf8::lossy(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
  return "Command " + utf8::lossy(name) + " not found";
}

Shell::Shell(ShellOptions options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

Shell::~Shell() = default;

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

std::vector<std::string> Shell::scripts_for(const std::vector<std::string>& page_scripts) const {
  std::vector<std::string> scripts{std::string(assets::page_api_js())};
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
                            {options.label, options.url, scripts_for(options.page_scripts)}};
  // Known before the backend starts the load, so that a commit always finds its view.
  windows_.push_back(options.label);
  views_.emplace(options.label, View{options.label, options.label, "", 0, "", {}});
  if (auto made = backend_->create_window(native); !made) {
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
  if (auto made = backend_->add_webview(window, {options.label, options.url, scripts_for({})},
                                        options.bounds);
      !made) {
    views_.erase(options.label);
    return made;
  }
  return {};
}

Status Shell::set_webview_position(std::string_view webview, double x, double y) {
  View* view = find(webview);
  if (!view) return no_view(webview);
  Rect moved = view->bounds;
  moved.x = x;
  moved.y = y;
  if (auto done = backend_->set_bounds(webview, moved); !done) return done;
  view->bounds = moved;
  return {};
}

Status Shell::set_webview_size(std::string_view webview, double w, double h) {
  View* view = find(webview);
  if (!view) return no_view(webview);
  Rect resized = view->bounds;
  resized.w = w;
  resized.h = h;
  if (auto done = backend_->set_bounds(webview, resized); !done) return done;
  view->bounds = resized;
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

void Shell::forget(std::string_view webview) {
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.webview == webview; });
  if (auto it = views_.find(webview); it != views_.end()) views_.erase(it);
}

void Shell::subscribe(const Caller& caller, std::string event) {
  const View* view = find(caller.webview);
  // A document that is gone by now, or none yet, would never hear of it.
  if (!view || view->document == 0 || view->document != caller.document) return;
  for (const auto& s : subscriptions_) {
    if (s.webview == caller.webview && s.document == caller.document && s.event == event) return;
  }
  subscriptions_.push_back({caller.webview, caller.document, std::move(event)});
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

void Shell::quit() {
  backend_->quit();
}

void Shell::committed(std::string_view webview, std::string url) {
  View* view = find(webview);
  if (!view) return;
  view->url = std::move(url);
  ++view->document;
  view->token = new_token();
  std::erase_if(subscriptions_, [&](const Subscription& s) {
    return s.webview == webview && s.document != view->document;
  });
  // Only the document just committed receives the token; a call still on its way from the
  // previous one carries the old token and is refused.
  (void)backend_->eval_in_relay(webview, token_script(view->token));
}

void Shell::message(std::string_view webview, const std::optional<std::string>& token,
                    const std::optional<std::string>& name, const std::optional<std::string>& args,
                    std::function<void(std::string)> reply) {
  if (!name || !args) {
    reply(reply_text(fail(std::string(kInvalidCall))));
    return;
  }
  const View* view = find(webview);
  if (!view || !token || view->token.empty() || *token != view->token) {
    reply(reply_text(fail(refusal_text(*name))));
    return;
  }
  if (!handler_) {
    reply(reply_text(fail(not_found_text(*name))));
    return;
  }
  const Caller caller{view->window, view->label, view->url, view->document};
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

Page Shell::page(std::string_view address) const {
  const auto u = url::parse(address);
  // Only qor://localhost is the client's own origin; any other host serves nothing.
  if (u.ok() && u->scheme == "qor" && u->host == "localhost" && !u->port && u->username.empty() &&
      u->password.empty() && options_.asset) {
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
  // Closing the main window ends the client, as closing the last one would.
  if (label == "main" || windows_.empty()) quit();
}

std::string Shell::token_script(std::string_view token) {
  const std::string text = js_string(token);
  return "globalThis.__qorToken = " + text +
         "; if (typeof globalThis.__qorSetToken === 'function') globalThis.__qorSetToken(" + text +
         ");";
}

std::string Shell::event_script(std::string_view token, std::string_view event,
                                const json& payload) {
  return "globalThis.__qorDeliver(" + js_string(token) + ", " + js_string(event) + ", " +
         js_string(dump(payload)) + ");";
}

std::string Shell::reply_text(const Result<json>& result) {
  json out = json::object();
  out["ok"] = result.ok();
  if (result.ok()) {
    out["value"] = result.value();
  } else {
    out["error"] = result.error();
  }
  return dump(out);
}

}  // namespace qor::shell
