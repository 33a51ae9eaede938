// Test-only: lets the end-to-end tests drive and observe the client on the Mac as the X display
// lets them on Linux: pages evaluated, keys and clicks posted to the windows as events, pictures
// of a web view, windows placed. One JSON line in and one out per connection, as the GTK backend's
// driver speaks. Compiled to nothing unless the build asks for the test hooks.
#ifdef QOR_TEST_HOOKS

#include "shell/cocoa/test_driver.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "shell/cocoa/text.h"
#include "shell/key_names.h"

namespace qor::shell::cocoa {

namespace {

DriverHost* host = nullptr;
WKWebsiteDataStore* data_store = nil;

json failure(std::string text) {
  return {{"ok", false}, {"error", std::move(text)}};
}

// The answer goes out on the main thread, where every request is handled; the socket is closed
// after it, which tells the test the answer is whole.
void respond(int fd, const json& out) {
  const std::string line = out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  for (size_t sent = 0; sent < line.size();) {
    const ssize_t n = write(fd, line.data() + sent, line.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(fd);
}

// A value the page gave, as JSON: wrapped in an array, since a bare string or number is no JSON
// document for NSJSONSerialization.
json to_json(id value) {
  if (!value) return nullptr;
  NSArray* wrapped = [NSArray arrayWithObject:value];
  if (![NSJSONSerialization isValidJSONObject:wrapped]) return nullptr;
  NSData* data = [NSJSONSerialization dataWithJSONObject:wrapped options:0 error:nil];
  if (!data) return nullptr;
  const json parsed =
      json::parse(std::string(static_cast<const char*>(data.bytes), data.length), nullptr, false);
  return parsed.is_array() && parsed.size() == 1 ? parsed[0] : json();
}

std::string window_id(NSWindow* window) {
  return window ? std::to_string(window.windowNumber) : "";
}

NSWindow* window_by_id(const std::string& id) {
  for (NSWindow* window in NSApp.windows) {
    if (window_id(window) == id) return window;
  }
  return nil;
}

// What is posted for one key combination of the tests' names (shell/key_names.h).
struct Key {
  NSEventModifierFlags modifiers = 0;
  NSString* characters = nil;
};

std::optional<Key> parse_key(const std::string& combination) {
  const auto press = parse_key_name(combination);
  if (!press) return std::nullopt;
  Key key;
  if (press->command) key.modifiers |= NSEventModifierFlagCommand;
  if (press->shift) key.modifiers |= NSEventModifierFlagShift;
  if (press->option) key.modifiers |= NSEventModifierFlagOption;
  const unichar c = static_cast<unichar>(press->character);
  key.characters = [NSString stringWithCharacters:&c length:1];
  return key;
}

// Down and up, through the application as the system delivers them: a Command key reaches the
// menu's key equivalents first, everything else the key window's first responder.
void post_key(NSWindow* window, const Key& key) {
  for (NSEventType type : {NSEventTypeKeyDown, NSEventTypeKeyUp}) {
    NSEvent* event = [NSEvent keyEventWithType:type
                                      location:NSZeroPoint
                                 modifierFlags:key.modifiers
                                     timestamp:NSProcessInfo.processInfo.systemUptime
                                  windowNumber:window.windowNumber
                                       context:nil
                                    characters:key.characters
                   charactersIgnoringModifiers:key.characters
                                     isARepeat:NO
                                       keyCode:0];
    if (event) [NSApp sendEvent:event];
  }
}

NSWindow* target(const json& request) {
  const std::string id = request.value("window", "");
  NSWindow* window = id.empty() ? NSApp.keyWindow : window_by_id(id);
  if (window && !id.empty()) {
    [NSApp activateIgnoringOtherApps:YES];
    [window makeKeyAndOrderFront:nil];
  }
  return window;
}

// The content of `window` in screen points with the origin at the top left of the screen, as the
// tests measure windows on every system.
json geometry(NSWindow* window) {
  const NSRect content = [window contentRectForFrameRect:window.frame];
  const NSRect screen = (window.screen ?: NSScreen.mainScreen).frame;
  return {{"x", static_cast<int>(content.origin.x - screen.origin.x)},
          {"y", static_cast<int>(NSMaxY(screen) - NSMaxY(content))},
          {"width", static_cast<int>(content.size.width)},
          {"height", static_cast<int>(content.size.height)}};
}

void place(NSWindow* window, std::optional<NSPoint> top_left, std::optional<NSSize> size) {
  NSRect content = [window contentRectForFrameRect:window.frame];
  const NSRect screen = (window.screen ?: NSScreen.mainScreen).frame;
  const CGFloat top = top_left ? NSMaxY(screen) - top_left->y : NSMaxY(content);
  if (size) content.size = *size;
  if (top_left) content.origin.x = screen.origin.x + top_left->x;
  content.origin.y = top - content.size.height;
  [window setFrame:[window frameRectForContentRect:content] display:YES];
}

json windows_state() {
  json out = json::array();
  for (NSWindow* window in NSApp.windows) {
    if (!window.visible) continue;
    std::string label;
    for (const std::string& each : host->window_labels()) {
      if (host->window(each) == window) label = each;
    }
    out.push_back({{"id", window_id(window)},
                   {"label", label},
                   {"title", str(window.title)},
                   {"key", window.keyWindow && NSApp.active}});
  }
  return out;
}

void handle(int fd, const json& request) {
  Shell& shell = *host->shell;
  const std::string op = request.value("op", "");
  if (op == "state") {
    json find = json::object();
    for (const auto& field : host->find()) {
      find[field.window] = {{"text", field.text}, {"count", field.count}};
    }
    json views = json::object();
    for (const auto& [label, view] : shell.views()) {
      WKWebView* web = host->web_view(label);
      views[label] = {{"window", view.window},
                      {"url", view.url},
                      {"uri", web ? str(web.URL.absoluteString) : ""},
                      {"document", view.document},
                      {"bounds", {view.bounds.x, view.bounds.y, view.bounds.w, view.bounds.h}}};
    }
    return respond(fd, {{"ok", true},
                        {"value",
                         {{"webviews", views},
                          {"status", host->status()},
                          {"notice", host->notice()},
                          {"noticeButton", host->notice_button()},
                          {"progress", host->progress() ? json(*host->progress()) : json(nullptr)},
                          {"find", find},
                          {"windows", windows_state()}}}});
  }
  if (op == "eval") {
    WKWebView* web = host->web_view(request.value("webview", "main"));
    if (!web) return respond(fd, failure("no such web view"));
    // The body of an async function in the page's own world, as on Linux: `return` gives the
    // answer and a returned promise is awaited. The engine has that from macOS 11.
    if (@available(macOS 11.0, *)) {
      [web callAsyncJavaScript:ns(request.value("js", ""))
          arguments:@{}
          inFrame:nil
          inContentWorld:WKContentWorld.pageWorld
          completionHandler:^(id value, NSError* error) {
            if (error) return respond(fd, failure(str(error.localizedDescription)));
            respond(fd, {{"ok", true}, {"value", to_json(value)}});
          }];
      return;
    }
    return respond(fd, failure("evaluating needs macOS 11"));
  }
  if (op == "emit") {
    auto sent = shell.emit(request.value("event", ""), request.value("payload", json()));
    return respond(fd, sent ? json{{"ok", true}} : failure(sent.error()));
  }
  if (op == "main-window") {
    return respond(fd, {{"ok", true}, {"value", window_id(host->window("main"))}});
  }
  if (op == "press" || op == "type") {
    NSWindow* window = target(request);
    if (!window) return respond(fd, failure("no such window"));
    std::vector<Key> keys;
    if (op == "press") {
      for (const auto& combination : request.value("keys", json::array())) {
        const auto key = parse_key(combination.is_string() ? combination.get<std::string>() : "");
        if (!key) return respond(fd, failure("unknown key " + combination.dump()));
        keys.push_back(*key);
      }
    } else {
      NSString* text = ns(request.value("text", ""));
      for (NSUInteger i = 0; i < text.length; ++i) {
        const unichar c = [text characterAtIndex:i];
        keys.push_back({0, [NSString stringWithCharacters:&c length:1]});
      }
    }
    // Answered first: a key that ends the client would leave the test without its answer.
    respond(fd, {{"ok", true}});
    host->post([window, keys] {
      for (const Key& key : keys) post_key(window, key);
    });
    return;
  }
  if (op == "click") {
    NSWindow* window = target(request);
    if (!window) return respond(fd, failure("no such window"));
    const int button = request.value("button", 1);
    // NSEvent makes no wheel events, and no other button than the left one by number.
    if (button != 1) return respond(fd, failure("only button 1 can be posted"));
    NSEventModifierFlags held = 0;
    if (const std::string keys = request.value("held", ""); !keys.empty()) {
      const auto key = parse_key(keys + "+a");
      if (!key) return respond(fd, failure("unknown key " + keys));
      held = key->modifiers;
    }
    // The content view's origin is its top left, as the tests' coordinates are.
    const NSPoint at =
        [window.contentView convertPoint:NSMakePoint(request.value("x", 0), request.value("y", 0))
                                  toView:nil];
    respond(fd, {{"ok", true}});
    host->post([window, at, held] {
      for (NSEventType type : {NSEventTypeLeftMouseDown, NSEventTypeLeftMouseUp}) {
        NSEvent* event = [NSEvent mouseEventWithType:type
                                            location:at
                                       modifierFlags:held
                                           timestamp:NSProcessInfo.processInfo.systemUptime
                                        windowNumber:window.windowNumber
                                             context:nil
                                         eventNumber:0
                                          clickCount:1
                                            pressure:1.0];
        if (event) [NSApp sendEvent:event];
      }
    });
    return;
  }
  if (op == "close") {
    NSWindow* window = window_by_id(request.value("window", ""));
    if (!window) return respond(fd, failure("no such window"));
    respond(fd, {{"ok", true}});
    host->post([window] { [window performClose:nil]; });
    return;
  }
  if (op == "geometry" || op == "move" || op == "resize") {
    NSWindow* window = window_by_id(request.value("window", ""));
    if (!window) return respond(fd, failure("no such window"));
    if (op == "move") place(window, NSMakePoint(request.value("x", 0), request.value("y", 0)), {});
    if (op == "resize") {
      place(window, {}, NSMakeSize(request.value("width", 0), request.value("height", 0)));
    }
    return respond(fd, {{"ok", true}, {"value", geometry(window)}});
  }
  if (op == "snapshot") {
    WKWebView* web = host->web_view(request.value("webview", "main"));
    if (!web) return respond(fd, failure("no such web view"));
    NSString* path = ns(request.value("path", ""));
    WKSnapshotConfiguration* config = [[WKSnapshotConfiguration alloc] init];
    // One image pixel per point, so that the tests' coordinates are the picture's.
    config.snapshotWidth = [NSNumber numberWithDouble:web.bounds.size.width];
    [web takeSnapshotWithConfiguration:config
                     completionHandler:^(NSImage* image, NSError* error) {
                       if (!image) {
                         return respond(
                             fd, failure(error ? str(error.localizedDescription) : "no picture"));
                       }
                       NSBitmapImageRep* bitmap =
                           [NSBitmapImageRep imageRepWithData:image.TIFFRepresentation];
                       NSData* png = [bitmap representationUsingType:NSBitmapImageFileTypePNG
                                                          properties:@{}];
                       // Written beside and renamed by the test: never half a picture at `path`.
                       if (!png || ![png writeToFile:path atomically:YES]) {
                         return respond(fd, failure("the picture could not be written"));
                       }
                       respond(fd, {{"ok", true}});
                     }];
    return;
  }
  respond(fd, failure("unknown op"));
}

// One connection: the request line is read here, off the main thread, and handled on it.
void serve(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  host->post([fd, line] {
    const json request = json::parse(line, nullptr, false);
    if (!request.is_object()) return respond(fd, failure("bad request"));
    handle(fd, request);
  });
}

}  // namespace

WKWebsiteDataStore* test_data_store() {
  return data_store;
}

void start_test_driver(DriverHost wanted) {
  const char* path = std::getenv("QOR_TEST_DRIVER");
  if (!path || !*path) return;
  host = new DriverHost(std::move(wanted));  // lives as long as the process
  data_store = [WKWebsiteDataStore nonPersistentDataStore];
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  unlink(path);  // a socket left by an earlier run would refuse the bind
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0) {
    std::fprintf(stderr, "qor-desktop: test driver: cannot listen on %s\n", path);
    return;
  }
  std::thread([listener] {
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) std::thread(serve, fd).detach();
    }
  }).detach();
}

}  // namespace qor::shell::cocoa

#endif
