// The shell's backend on AppKit + WKWebView (macOS 10.13+, Objective-C++ with ARC): native calls
// only. Everything that is a decision lives in the core or in native_rules.h. Written from Apple's
// documentation; README.md beside this file lists every call with the version that introduced it.
#import <AppKit/AppKit.h>
#import <Network/Network.h>
#import <QuartzCore/QuartzCore.h>
#import <WebKit/WebKit.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/assets.h"
#include "common/log.h"
#include "shell/app_menu.h"
#include "shell/backend.h"
#include "shell/cocoa/downloads.h"
#include "shell/cocoa/notifications.h"
#include "shell/cocoa/relay.h"
#include "shell/cocoa/text.h"
#include "shell/downloads.h"
#include "shell/find_in_page.h"
#include "shell/leaving.h"
#include "shell/native_rules.h"
#include "shell/new_window_guard.h"

#ifdef QOR_TEST_HOOKS
#include "shell/cocoa/test_driver.h"
#endif

namespace qor::shell::cocoa {
class CocoaBackend;
}

using qor::shell::cocoa::CocoaBackend;
using qor::shell::cocoa::ns;
using qor::shell::cocoa::str;

namespace {

// Whether the person caused a navigation. WebKit reports a mouse button only for a trusted click
// (0 for a page's own click() or a script's navigation) and offers no public user-gesture flag, so
// a link activated with the keyboard counts as the page's own.
bool by_person(WKNavigationAction* action) {
  return action.buttonNumber != 0;
}

// The main window's style, which also says how tall its title bar is before it exists.
constexpr NSWindowStyleMask kWindowStyle = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                           NSWindowStyleMaskMiniaturizable |
                                           NSWindowStyleMaskResizable;

}  // namespace

// Undo and redo go with target nil to the first responder, which finds its undo manager; no
// AppKit class documents them as methods, so their selectors are named here.
@protocol QorEditActions
- (void)undo:(id)sender;
- (void)redo:(id)sender;
@end

// The content view of every window: its origin is the top-left corner, as the core's bounds are.
@interface QorFlippedView : NSView
@end

@implementation QorFlippedView
- (BOOL)isFlipped {
  return YES;
}
@end

@interface QorAppDelegate : NSObject <NSApplicationDelegate, NSTextFieldDelegate>
@property(nonatomic) CocoaBackend* backend;
@end

// Runs the notice's action when the person clicks it, or its button's when one is pressed.
@interface QorNoticeTarget : NSObject
@property(nonatomic, copy) void (^clicked)(void);
@property(nonatomic, copy) void (^pressed)(void);
- (void)click:(NSClickGestureRecognizer*)sender;
- (void)press:(NSButton*)sender;
@end

@interface QorWindowDelegate : NSObject <NSWindowDelegate>
@property(nonatomic) CocoaBackend* backend;
@property(nonatomic, copy) NSString* label;
@end

@interface QorWebDelegate : NSObject <WKNavigationDelegate, WKUIDelegate>
@property(nonatomic) CocoaBackend* backend;
@property(nonatomic, copy) NSString* label;
@end

// macOS 10.13 to 10.15: the relay in the page's world; the answer goes back by script.
@interface QorMessageHandler : NSObject <WKScriptMessageHandler>
@property(nonatomic) CocoaBackend* backend;
@property(nonatomic, copy) NSString* label;
@end

// macOS 11+: the relay in its own content world; the engine carries the answer to the caller.
API_AVAILABLE(macos(11.0))
@interface QorReplyHandler : NSObject <WKScriptMessageHandlerWithReply>
@property(nonatomic) CocoaBackend* backend;
@property(nonatomic, copy) NSString* label;
@end

@interface QorSchemeHandler : NSObject <WKURLSchemeHandler>
@property(nonatomic) CocoaBackend* backend;
@end

// macOS 11.3+: one download the web view makes itself, written to the core's partial file.
API_AVAILABLE(macos(11.3))
@interface QorDownloadDelegate : NSObject <WKDownloadDelegate>
@property(nonatomic) CocoaBackend* backend;
@property(nonatomic) std::uint64_t key;
@property(nonatomic, weak) WKDownload* download;
// Stops it when it writes to `target`'s partial file; its end goes to the core as any other.
- (void)cancelWriting:(const qor::shell::Download&)target;
@end

namespace qor::shell::cocoa {

struct ViewRecord {
  std::string label;
  std::string window;
  WKWebView* web = nil;
  QorWebDelegate* delegate = nil;
  id handler = nil;            // QorMessageHandler, or QorReplyHandler on macOS 11+
  std::string committed;       // the URL of the last committed top-level document
  std::uint64_t document = 0;  // counts commits, so that a reply finds its document or none
  PageDialogs dialogs;         // the engine's dialogs of this page that are up
};

struct WindowRecord {
  std::string label;
  NSWindow* window = nil;
  QorWindowDelegate* delegate = nil;
  QorFlippedView* content = nil;
  NSTextField* notice = nil;
  Backend::TimerId notice_timer = 0;
  QorNoticeTarget* notice_target = nil;
  NSButton* notice_button = nil;  // beside a notice that stays, made when first needed
  NSTextField* status = nil;
  NSTextField* progress = nil;           // the load's progress line, made when first needed
  std::optional<double> progress_shown;  // the fraction, while it is shown
  NSTextField* find_field = nil;         // find in page, once it has been opened
  NSTextField* find_count = nil;
  LeaveQuestion question;         // open from the first ask until the page and the person answer
  NSAlert* question_sheet = nil;  // the question's sheet, while it is shown
  WindowState state;              // the normal frame, as last seen, and the state
  NSAlert* offer = nil;           // the update offer's sheet, while it is shown
  OfferView offer_shown;
};

class CocoaBackend final : public Backend {
 public:
  CocoaBackend(Shell& shell, const ShellOptions& options);
  ~CocoaBackend() override;

  void post(std::function<void()> fn) override;
  Status run(std::function<void()> ready) override;
  void quit() override;
  Status create_window(const NativeWindow& window) override;
  Status close_window(std::string_view window) override;
  Status add_webview(std::string_view window, const NativeView& view, const Rect& bounds) override;
  Status set_bounds(std::string_view webview, const Rect& bounds) override;
  Status close_webview(std::string_view webview) override;
  Status eval(std::string_view webview, std::string_view script) override;
  Status eval_in_relay(std::string_view webview, std::string_view script) override;
  std::optional<Monitor> primary_monitor() const override;
  Status load(std::string_view webview, std::string_view url) override;
  Status reload(std::string_view webview) override;
  Status stop(std::string_view webview) override;
  Status go_back(std::string_view webview) override;
  Status go_forward(std::string_view webview) override;
  Status set_background(std::string_view webview, Color color) override;
  std::optional<std::string> back_address(std::string_view webview) override;
  Status present(std::string_view window) override;
  Status show_notice(std::string_view window, std::string_view text,
                     std::function<void()> clicked) override;
  Status show_lasting_notice(std::string_view window, std::string_view text,
                             std::string_view button, std::function<void()> pressed) override;
  Status set_status(std::string_view window, std::string_view text) override;
  Status show_offer(std::string_view window, const OfferView& offer) override;
  void hide_offer(std::string_view window) override;
  void ask_to_leave(std::string_view window, std::function<void(bool leave)> done) override {
    ask_to_close(std::string(window), std::move(done));
  }
  Status set_progress(std::string_view window, std::optional<double> fraction) override;
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(TimerId timer) override;
  std::string download_folder() const override;
  void cancel_download(const Download& download) override;
  std::vector<WorkArea> work_areas() const override;
  std::string storage_folder() const override;
  // WKWebView's own interface asks the app through a delegate method that is not public, and is
  // refused: the pages get the core's in its place, in every build.
  bool page_notifications() const override { return true; }
  Status show_notification(std::string_view, std::uint64_t id,
                           const NativeNotification& notification) override {
    return notifications_.show(id, notification);
  }
  void close_notification(std::uint64_t id) override { notifications_.close(id); }
  // The process ends without running destructors: what is shown is taken off first.
  void take_notifications_off() { notifications_.take_all_off(); }

  Shell& shell() { return shell_; }
  const std::string& product_name() const { return product_name_; }
  ViewRecord* find(std::string_view webview);

  // Native entry points.
  void window_will_close(const std::string& window);
  void window_moved(const std::string& window);
  void committed(ViewRecord& view);
  void message(ViewRecord& view, WKScriptMessage* message,
               void (^answer)(id _Nullable, NSString* _Nullable));
  void download(WKWebView* web, NSURLResponse* response);
  void adopt_download(WKDownload* download) API_AVAILABLE(macos(11.3));
  void forget_download(std::uint64_t key);
  void print_key_window();
  bool can_print() const;
  // Find in page in the key window: open the field, step to the next or previous match, close.
  bool can_find() const { return can_print(); }
  void open_find();
  void find_step(NSTextField* field, bool backwards);
  void close_find(NSTextField* field);
  // Closing as a browser does: the page is asked first (beforeunload), then `done` learns
  // whether the person still wants the window closed.
  void ask_to_close(const std::string& window, std::function<void(bool)> done);
  // Closes the window once the page and the person agree.
  void request_close(const std::string& window);
  // The system's quit, which waits for the main window's question (applicationShouldTerminate:).
  TerminateReply& terminate_reply() { return terminate_reply_; }
  bool has_window(const std::string& window) const { return windows_.contains(window); }
  // The one place where a navigation to the client's own scheme is allowed or refused.
  bool may_navigate(ViewRecord& view, WKNavigationAction* action);

 private:
  Result<ViewRecord*> make_view(const NativeView& wanted);
  void forget_view(ViewRecord& view);
  void install_menu();
  void place(WindowRecord& record, const WindowState& placement);
  void report_state(WindowRecord& record);
  void bring_forward(WindowRecord& record);
  void probe_page(const std::string& window);
  void wait_for_page(const std::string& window, WKWebView* web, std::shared_ptr<bool> answered,
                     bool told = false);
  void put_question(const std::string& window, bool page_asks);
  void end_dialogs(const std::string& window);
  void watch_network();
#ifdef QOR_TEST_HOOKS
  DriverHost test_driver_host();
#endif

  Shell& shell_;
  std::string product_name_;
  std::string storage_name_;
  QorAppDelegate* app_delegate_ = nil;
  QorSchemeHandler* scheme_handler_ = nil;
  id bridge_world_ = nil;     // WKContentWorld, macOS 11+
  id network_monitor_ = nil;  // nw_path_monitor_t, macOS 10.14+
  std::map<TimerId, NSTimer*> timers_;
  TimerId next_timer_ = 0;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<ViewRecord>, std::less<>> views_;
  // Download delegates: a WKDownload holds its delegate weakly.
  std::map<std::uint64_t, id> downloads_;
  std::uint64_t next_download_ = 0;
  SessionDownloads session_downloads_{shell_};  // below macOS 11.3
  Notifications notifications_;
  TerminateReply terminate_reply_;
};

}  // namespace qor::shell::cocoa

@implementation QorAppDelegate
// The core decides when the client ends: closing the main window ends it, not the last window.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  (void)sender;
  return NO;
}

// A quit from the Dock, at log-out or by AppleScript: terminate: would call exit() after this,
// running static destructors while task threads still run. End as the event loop's end does:
// the log flushed, then _Exit (on macOS no instance claim is held that exit must release).
- (void)applicationWillTerminate:(NSNotification*)notification {
  (void)notification;
  self.backend->take_notifications_off();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

// The menu's Quit closes the main window, asking its page first; closing it ends the client.
- (void)quit:(id)sender {
  (void)sender;
  self.backend->request_close("main");
}

// The Dock's Quit, log-out and shutdown: the page is asked too, and the person may stay.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  qor::shell::cocoa::CocoaBackend* backend = self.backend;
  if (!backend->has_window("main")) return NSTerminateNow;
  qor::shell::TerminateReply& reply = backend->terminate_reply();
  // Asked again while the first one waits (a second log-out): the open question answers both.
  if (!reply.begin([](bool terminate) { [NSApp replyToApplicationShouldTerminate:terminate]; })) {
    return NSTerminateLater;
  }
  // The main window's one question, joined when the close button or the menu already asked.
  backend->ask_to_close("main", [backend](bool leave) {
    // Closing the main window first lets the core end what it must (downloads) before the end.
    if (leave) (void)backend->close_window("main");
    backend->terminate_reply().answered(leave);
  });
  switch (reply.returning()) {
    case qor::shell::TerminateReply::Now::Terminate:
      return NSTerminateNow;
    case qor::shell::TerminateReply::Now::Cancel:
      return NSTerminateCancel;
    case qor::shell::TerminateReply::Now::Later:
      break;
  }
  return NSTerminateLater;
}

- (void)qorPrint:(id)sender {
  (void)sender;
  self.backend->print_key_window();
}

- (void)qorFind:(id)sender {
  (void)sender;
  self.backend->open_find();
}

// Enter goes to the next match, Shift+Enter to the previous one.
- (void)qorFindStep:(NSTextField*)sender {
  const bool shift = (NSApp.currentEvent.modifierFlags & NSEventModifierFlagShift) != 0;
  self.backend->find_step(sender, shift);
}

// Esc closes the find field.
- (BOOL)control:(NSControl*)control
               textView:(NSTextView*)textView
    doCommandBySelector:(SEL)command {
  (void)textView;
  if (command != @selector(cancelOperation:)) return NO;
  self.backend->close_find(static_cast<NSTextField*>(control));
  return YES;
}

// Printing and find need macOS 11; below it their items stay disabled.
- (BOOL)validateMenuItem:(NSMenuItem*)item {
  if (item.action == @selector(qorPrint:)) return self.backend->can_print();
  if (item.action == @selector(qorFind:)) return self.backend->can_find();
  return YES;
}

- (void)qorAction:(NSMenuItem*)sender {
  using qor::shell::Action;
  switch (static_cast<qor::shell::MenuRole>(sender.tag)) {
    case qor::shell::MenuRole::Settings:
      self.backend->shell().action(Action::Settings);
      break;
    case qor::shell::MenuRole::Reload:
      self.backend->shell().action(Action::Reload);
      break;
    case qor::shell::MenuRole::Back:
      self.backend->shell().action(Action::Back);
      break;
    case qor::shell::MenuRole::Forward:
      self.backend->shell().action(Action::Forward);
      break;
    case qor::shell::MenuRole::CheckForUpdates:
      self.backend->shell().action(Action::CheckForUpdates);
      break;
    case qor::shell::MenuRole::ShowLog:
      self.backend->shell().action(Action::ShowLog);
      break;
    default:
      break;
  }
}
@end

@implementation QorNoticeTarget
- (void)click:(NSClickGestureRecognizer*)sender {
  (void)sender;
  if (self.clicked) self.clicked();
}

- (void)press:(NSButton*)sender {
  (void)sender;
  if (self.pressed) self.pressed();
}
@end

@implementation QorWindowDelegate
// The close button and Cmd+W (performClose:): the page is asked first; `close_window` closes
// without coming here.
- (BOOL)windowShouldClose:(NSWindow*)sender {
  (void)sender;
  self.backend->request_close(str(self.label));
  return NO;
}

- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  self.backend->window_will_close(str(self.label));
}

- (void)windowDidMove:(NSNotification*)notification {
  (void)notification;
  self.backend->window_moved(str(self.label));
}

- (void)windowDidResize:(NSNotification*)notification {
  (void)notification;
  self.backend->window_moved(str(self.label));
}
@end

@implementation QorSchemeHandler
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  const qor::shell::Page page = self.backend->shell().page(str(task.request.URL.absoluteString));
  NSDictionary* headers = @{
    @"Content-Type" : ns(page.content_type),
    @"Content-Length" : [NSString stringWithFormat:@"%zu", page.body.size()],
  };
  NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:task.request.URL
                                                            statusCode:page.status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:headers];
  // Answered at once, so no stop can come between these calls.
  [task didReceiveResponse:response];
  [task didReceiveData:[NSData dataWithBytes:page.body.data() length:page.body.size()]];
  [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  (void)task;
}
@end

@implementation QorDownloadDelegate {
  std::optional<qor::shell::Download> _target;
  QorProgressWatch* _watch;
  bool _ended;  // reported to the core
}

// However it ended: the core hears it once, and the delegate goes.
- (void)end:(const qor::Status&)outcome {
  if (_ended) return;
  _ended = true;
  [_watch stop];
  if (_target) self.backend->shell().download_finished(*_target, outcome);
  self.backend->forget_download(self.key);
}

- (void)cancelWriting:(const qor::shell::Download&)target {
  if (_ended || !_target || _target->partial != target.partial) return;
  __weak QorDownloadDelegate* weak = self;
  // Apple does not say that a cancelled download still reports its failure: the end is taken
  // from the cancel's own answer too, whichever comes first.
  [self.download cancel:^(NSData* resumeData) {
    (void)resumeData;
    [weak end:qor::fail("cancelled")];
  }];
}

- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* _Nullable))completionHandler {
  (void)response;
  auto target = self.backend->shell().download_started(str(suggestedFilename));
  if (!target) {
    completionHandler(nil);  // no destination: the download is cancelled
    self.backend->forget_download(self.key);
    return;
  }
  _target = *target;
  _watch = [[QorProgressWatch alloc] initWithProgress:download.progress
                                                shell:&self.backend->shell()
                                             download:*target];
  // The core made the partial file empty to hold its name; the web view writes a new file.
  NSURL* partial = [NSURL fileURLWithPath:ns(target->partial)];
  [NSFileManager.defaultManager removeItemAtURL:partial error:nil];
  completionHandler(partial);
}

- (void)downloadDidFinish:(WKDownload*)download {
  (void)download;
  [self end:qor::Status()];
}

- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(NSData*)resumeData {
  (void)download;
  (void)resumeData;
  [self end:qor::fail(str(error.localizedDescription))];
}
@end

@implementation QorMessageHandler
- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
  (void)controller;
  if (auto* view = self.backend->find(str(self.label))) {
    self.backend->message(*view, message, nil);
  }
}
@end

@implementation QorReplyHandler
- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable, NSString* _Nullable))replyHandler {
  (void)controller;
  auto* view = self.backend->find(str(self.label));
  if (!view) {
    replyHandler(nil, @"the web view is gone");
    return;
  }
  self.backend->message(*view, message, replyHandler);
}
@end

@implementation QorWebDelegate

- (qor::shell::cocoa::ViewRecord*)view {
  return self.backend->find(str(self.label));
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  auto* view = [self view];
  if (!view) {
    decisionHandler(WKNavigationActionPolicyCancel);
    return;
  }
  // A link clicked with the middle button, or with Command or Shift held, asks for a new window,
  // which is never a second web view. Apple documents a button number, WebKit gives a mask (left
  // 1, right 2, middle 4); a right click never activates a link, so 2 and 4 both mean the middle.
  const NSInteger button = action.buttonNumber;
  if (action.navigationType == WKNavigationTypeLinkActivated &&
      (button == 2 || button == 4 ||
       (action.modifierFlags & (NSEventModifierFlagCommand | NSEventModifierFlagShift)))) {
    self.backend->shell().new_window_requested(view->label, str(action.request.URL.absoluteString),
                                               by_person(action));
    decisionHandler(WKNavigationActionPolicyCancel);
    return;
  }
  if (!self.backend->may_navigate(*view, action)) {
    decisionHandler(WKNavigationActionPolicyCancel);
    return;
  }
  (void)webView;
  decisionHandler(WKNavigationActionPolicyAllow);
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  NSURLResponse* response = navigationResponse.response;
  NSString* disposition = nil;
  auto* view = [self view];
  if ([response isKindOfClass:[NSHTTPURLResponse class]]) {
    auto* http = (NSHTTPURLResponse*)response;
    disposition = http.allHeaderFields[@"Content-Disposition"];
    // A proxy's 502/503/504: the core shows its failure page and retries instead.
    if (view && navigationResponse.forMainFrame &&
        self.backend->shell().http_status(view->label, str(response.URL.absoluteString),
                                          static_cast<int>(http.statusCode))) {
      decisionHandler(WKNavigationResponsePolicyCancel);
      return;
    }
  }
  // What the web view cannot show, and attachments, are saved rather than fetched and dropped.
  if (navigationResponse.forMainFrame &&
      (!navigationResponse.canShowMIMEType || qor::shell::is_attachment(str(disposition)))) {
    // From 11.3 the web view downloads the response it already has (a POST's result, a
    // single-use link, a blob: address); before, it is fetched again.
    if (@available(macOS 11.3, *)) {
      decisionHandler(WKNavigationResponsePolicyDownload);
      return;
    }
    decisionHandler(WKNavigationResponsePolicyCancel);
    self.backend->download(webView, response);
    return;
  }
  decisionHandler(WKNavigationResponsePolicyAllow);
}

- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
  (void)webView;
  (void)navigationResponse;
  self.backend->adopt_download(download);
}

- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(WKNavigation*)navigation {
  (void)navigation;
  if (auto* view = [self view]) {
    self.backend->shell().load_started(view->label, str(webView.URL.absoluteString));
  }
}

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  if (auto* view = [self view]) self.backend->committed(*view);
}

// After the page's load event.
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  if (auto* view = [self view]) self.backend->shell().load_finished(view->label);
}

// A committed load that failed before its end is over too.
- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error {
  (void)webView;
  (void)navigation;
  (void)error;
  if (auto* view = [self view]) self.backend->shell().load_finished(view->label);
}

// The web view's estimatedProgress, observed on the main thread where the web view changes it.
- (void)observeValueForKeyPath:(NSString*)keyPath
                      ofObject:(id)object
                        change:(NSDictionary<NSKeyValueChangeKey, id>*)change
                       context:(void*)context {
  (void)keyPath;
  (void)change;
  (void)context;
  if (!self.backend) return;
  auto* view = [self view];
  if (view && object == view->web) {
    self.backend->shell().load_progress(view->label, view->web.estimatedProgress);
  }
}

- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  (void)navigation;
  auto* view = [self view];
  if (!view) return;
  NSString* failing = error.userInfo[NSURLErrorFailingURLStringErrorKey];
  if (![failing isKindOfClass:[NSString class]]) failing = webView.URL.absoluteString;
  // The engine shows no error page of its own here: the core shows its own or none.
  (void)self.backend->shell().load_failed(
      view->label, str(failing),
      qor::shell::url_loading_error(str(error.domain), static_cast<long>(error.code),
                                    str(error.localizedDescription)));
}

// The page's process went away (a crash, memory pressure): the core loads the page again, with
// its back-off when it keeps going away.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  (void)webView;
  if (auto* view = [self view]) {
    self.backend->shell().page_process_gone(view->label, "terminated");
  }
}

// target=_blank and window.open: the address goes to the core, and no web view is made. The
// engine calls this for window.open only with the person's activation
// (javaScriptCanOpenWindowsAutomatically is off); a link tells by its click.
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
  (void)webView;
  (void)configuration;
  (void)windowFeatures;
  if (auto* view = [self view]) {
    self.backend->shell().new_window_requested(
        view->label, str(action.request.URL.absoluteString),
        action.navigationType != WKNavigationTypeLinkActivated || by_person(action));
  }
  return nil;
}

- (NSAlert*)alertWithMessage:(NSString*)message {
  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = ns(self.backend->product_name());
  alert.informativeText = message ?: @"";
  return alert;
}

// `sheet` (an alert's or a chooser's window), which `begin` shows over the page's window, or on
// its own when the web view has no window. Until it is answered it is one of the page's dialogs: a
// window that closes ends it with `dismissed`, so that the engine hears every answer it waits for,
// once.
- (void)present:(NSWindow*)sheet
           over:(WKWebView*)webView
      dismissed:(NSModalResponse)dismissed
          begin:(void (^)(void (^)(NSModalResponse)))begin
           then:(void (^)(NSModalResponse))done {
  CocoaBackend* backend = self.backend;
  const std::string label = str(self.label);
  auto heard = std::make_shared<bool>(false);
  auto id = std::make_shared<qor::shell::PageDialogs::Id>(0);
  void (^once)(NSModalResponse) = ^(NSModalResponse response) {
    if (std::exchange(*heard, true)) return;
    if (auto* view = backend->find(label)) view->dialogs.answered(*id);
    done(response);
  };
  if (auto* view = [self view]) {
    *id = view->dialogs.opened([sheet, dismissed, once] {
      if (NSWindow* parent = sheet.sheetParent) {
        [parent endSheet:sheet returnCode:dismissed];
      } else if (NSApp.modalWindow == sheet) {
        [NSApp stopModalWithCode:dismissed];
      }
      // Whatever the sheet's own completion does, the engine has its answer now.
      once(dismissed);
    });
  }
  begin(once);
}

- (void)show:(NSAlert*)alert
         over:(WKWebView*)webView
    dismissed:(NSModalResponse)dismissed
         then:(void (^)(NSModalResponse))done {
  NSWindow* parent = webView.window;
  [self present:alert.window
           over:webView
      dismissed:dismissed
          begin:^(void (^ended)(NSModalResponse)) {
            if (parent) {
              [alert beginSheetModalForWindow:parent completionHandler:ended];
            } else {
              ended([alert runModal]);
            }
          }
           then:done];
}

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
  (void)frame;
  NSAlert* alert = [self alertWithMessage:message];
  [alert addButtonWithTitle:@"好"];
  [self show:alert
           over:webView
      dismissed:NSAlertFirstButtonReturn
           then:^(NSModalResponse response) {
             (void)response;
             completionHandler();
           }];
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL))completionHandler {
  (void)frame;
  NSAlert* alert = [self alertWithMessage:message];
  // The first button answers Return: Enter means yes.
  [alert addButtonWithTitle:@"好"];
  [alert addButtonWithTitle:@"取消"];
  [self show:alert
           over:webView
      dismissed:NSAlertSecondButtonReturn
           then:^(NSModalResponse response) {
             completionHandler(response == NSAlertFirstButtonReturn);
           }];
}

- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* _Nullable))completionHandler {
  (void)frame;
  NSAlert* alert = [self alertWithMessage:prompt];
  [alert addButtonWithTitle:@"好"];
  [alert addButtonWithTitle:@"取消"];
  NSTextField* field = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, 260, 24)];
  field.stringValue = defaultText ?: @"";
  alert.accessoryView = field;
  [self show:alert
           over:webView
      dismissed:NSAlertSecondButtonReturn
           then:^(NSModalResponse response) {
             completionHandler(response == NSAlertFirstButtonReturn ? field.stringValue : nil);
           }];
}

- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* _Nullable))completionHandler {
  (void)frame;
  NSOpenPanel* panel = [NSOpenPanel openPanel];
  panel.allowsMultipleSelection = parameters.allowsMultipleSelection;
  if (@available(macOS 10.13.4, *)) panel.canChooseDirectories = parameters.allowsDirectories;
  NSWindow* parent = webView.window;
  [self present:panel
      over:webView
      dismissed:NSModalResponseCancel
      begin:^(void (^ended)(NSModalResponse)) {
        if (parent) {
          [panel beginSheetModalForWindow:parent completionHandler:ended];
        } else {
          ended([panel runModal]);
        }
      }
      then:^(NSModalResponse response) {
        completionHandler(response == NSModalResponseOK ? panel.URLs : nil);
      }];
}
@end

namespace qor::shell::cocoa {

namespace {

Status no_view(std::string_view label) {
  return fail("no web view with label " + std::string(label));
}

Status no_window(std::string_view label) {
  return fail("no window with label " + std::string(label));
}

NSRect frame_of(const Rect& r) {
  // Fractions are kept: AppKit frames are in points, not pixels. Negative sizes mean nothing.
  return NSMakeRect(r.x, r.y, std::max(0.0, r.w), std::max(0.0, r.h));
}

SEL selector_of(MenuRole role) {
  switch (role) {
    case MenuRole::About:
      return @selector(orderFrontStandardAboutPanel:);
    case MenuRole::Hide:
      return @selector(hide:);
    case MenuRole::HideOthers:
      return @selector(hideOtherApplications:);
    case MenuRole::ShowAll:
      return @selector(unhideAllApplications:);
    case MenuRole::Quit:
      return @selector(quit:);
    case MenuRole::CloseWindow:
      return @selector(performClose:);
    case MenuRole::Print:
      return @selector(qorPrint:);
    case MenuRole::Find:
      return @selector(qorFind:);
    case MenuRole::Undo:
      return @selector(undo:);
    case MenuRole::Redo:
      return @selector(redo:);
    case MenuRole::Cut:
      return @selector(cut:);
    case MenuRole::Copy:
      return @selector(copy:);
    case MenuRole::Paste:
      return @selector(paste:);
    case MenuRole::SelectAll:
      return @selector(selectAll:);
    case MenuRole::FullScreen:
      return @selector(toggleFullScreen:);
    case MenuRole::Minimize:
      return @selector(performMiniaturize:);
    case MenuRole::Zoom:
      return @selector(performZoom:);
    case MenuRole::BringAllToFront:
      return @selector(arrangeInFront:);
    case MenuRole::Settings:
    case MenuRole::CheckForUpdates:
    case MenuRole::Reload:
    case MenuRole::Back:
    case MenuRole::Forward:
    case MenuRole::ShowLog:
      return @selector(qorAction:);
    case MenuRole::Services:
    case MenuRole::Separator:
      break;
  }
  return nil;
}

}  // namespace

CocoaBackend::CocoaBackend(Shell& shell, const ShellOptions& options)
    : shell_(shell),
      product_name_(options.product_name),
      storage_name_(options.storage_name),
      notifications_(shell) {
  app_delegate_ = [[QorAppDelegate alloc] init];
  app_delegate_.backend = this;
  NSApp.delegate = app_delegate_;
  scheme_handler_ = [[QorSchemeHandler alloc] init];
  scheme_handler_.backend = this;
  if (@available(macOS 11.0, *)) bridge_world_ = [WKContentWorld worldWithName:@(kBridgeWorld)];
  // Outside a bundle (a developer's build) the Dock would show a generic icon.
  if (!options.window_icon.empty() && !NSBundle.mainBundle.infoDictionary[@"CFBundleIconFile"]) {
    NSData* png = [NSData dataWithBytes:options.window_icon.data()
                                 length:options.window_icon.size()];
    if (NSImage* icon = [[NSImage alloc] initWithData:png]) NSApp.applicationIconImage = icon;
  }
  install_menu();
  watch_network();
}

CocoaBackend::~CocoaBackend() {
  for (auto& [timer_id, timer] : timers_) [timer invalidate];
  if (@available(macOS 10.14, *)) {
    if (network_monitor_) nw_path_monitor_cancel((nw_path_monitor_t)network_monitor_);
  }
  for (auto& [label, w] : windows_) {
    w->window.delegate = nil;
    [w->window close];
  }
  for (auto& [label, v] : views_) forget_view(*v);
  NSApp.delegate = nil;
}

void CocoaBackend::install_menu() {
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
  for (const Menu& m : application_menus(product_name_)) {
    NSMenu* menu = [[NSMenu alloc] initWithTitle:ns(m.title)];
    for (const MenuItem& item : m.items) {
      if (item.role == MenuRole::Separator) {
        [menu addItem:[NSMenuItem separatorItem]];
        continue;
      }
      // By AppKit's convention Shift is written as the capital letter.
      NSString* key = ns(item.key);
      if (item.shift && key.length == 1) key = key.uppercaseString;
      NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:ns(item.title)
                                                     action:selector_of(item.role)
                                              keyEquivalent:key];
      NSEventModifierFlags flags = NSEventModifierFlagCommand;
      if (item.option) flags |= NSEventModifierFlagOption;
      if (item.control) flags |= NSEventModifierFlagControl;
      entry.keyEquivalentModifierMask = flags;
      entry.tag = static_cast<NSInteger>(item.role);
      // The client's own items go to the delegate; the standard ones (target nil) travel the
      // responder chain to the web view, the window or the application.
      if (item.role == MenuRole::Quit || item.role == MenuRole::Print ||
          item.role == MenuRole::Find || selector_of(item.role) == @selector(qorAction:)) {
        entry.target = app_delegate_;
      }
      if (item.role == MenuRole::Services) {
        NSMenu* services = [[NSMenu alloc] initWithTitle:ns(item.title)];
        entry.submenu = services;
        NSApp.servicesMenu = services;
      }
      [menu addItem:entry];
    }
    NSMenuItem* holder = [[NSMenuItem alloc] initWithTitle:ns(m.title)
                                                    action:nil
                                             keyEquivalent:@""];
    holder.submenu = menu;
    [bar addItem:holder];
    if (m.kind == Menu::Window) NSApp.windowsMenu = menu;
    if (m.kind == Menu::Help) NSApp.helpMenu = menu;
  }
  NSApp.mainMenu = bar;
}

void CocoaBackend::watch_network() {
  // macOS 10.13 has no path monitor: there the failure page retries on its timer alone.
  if (@available(macOS 10.14, *)) {
    nw_path_monitor_t monitor = nw_path_monitor_create();
    nw_path_monitor_set_queue(monitor, dispatch_get_main_queue());
    Shell* shell = &shell_;
    nw_path_monitor_set_update_handler(monitor, ^(nw_path_t path) {
      shell->network_changed(nw_path_get_status(path) == nw_path_status_satisfied);
    });
    nw_path_monitor_start(monitor);
    network_monitor_ = monitor;
  }
}

void CocoaBackend::post(std::function<void()> fn) {
  auto held = std::make_shared<std::function<void()>>(std::move(fn));
  dispatch_async(dispatch_get_main_queue(), ^{
    (*held)();
  });
}

Status CocoaBackend::run(std::function<void()> ready) {
  @autoreleasepool {
    auto held = std::make_shared<std::function<void()>>(std::move(ready));
    dispatch_async(dispatch_get_main_queue(), ^{
      (*held)();
    });
    [NSApp activateIgnoringOtherApps:YES];
#ifdef QOR_TEST_HOOKS
    start_test_driver(test_driver_host());
#endif
    // The mouse's back and forward buttons (3 and 4) take the same path as the menu's items.
    id history_buttons = [NSEvent
        addLocalMonitorForEventsMatchingMask:NSEventMaskOtherMouseDown
                                     handler:^NSEvent*(NSEvent* event) {
                                       if (event.buttonNumber != 3 && event.buttonNumber != 4) {
                                         return event;
                                       }
                                       shell_.action(event.buttonNumber == 3 ? Action::Back
                                                                             : Action::Forward);
                                       return nil;
                                     }];
    [NSApp run];
    if (history_buttons) [NSEvent removeMonitor:history_buttons];
  }
  return {};
}

#ifdef QOR_TEST_HOOKS
DriverHost CocoaBackend::test_driver_host() {
  const auto shown = [this](NSTextField* WindowRecord::*field) {
    const auto it = windows_.find("main");
    if (it == windows_.end()) return std::string();
    NSTextField* label = it->second.get()->*field;
    return label && label.superview ? str(label.stringValue) : std::string();
  };
  return {
      .shell = &shell_,
      .post = [this](std::function<void()> fn) { post(std::move(fn)); },
      .web_view = [this](const std::string& label) -> WKWebView* {
        ViewRecord* view = find(label);
        return view ? view->web : nil;
      },
      .window = [this](const std::string& label) -> NSWindow* {
        const auto it = windows_.find(label);
        return it == windows_.end() ? nil : it->second->window;
      },
      .window_labels =
          [this] {
            std::vector<std::string> out;
            for (const auto& [label, record] : windows_) out.push_back(label);
            return out;
          },
      .status = [shown] { return shown(&WindowRecord::status); },
      .notice = [shown] { return shown(&WindowRecord::notice); },
      .notice_button = [this]() -> json {
        const auto it = windows_.find("main");
        NSButton* button = it == windows_.end() ? nil : it->second->notice_button;
        if (!button || !button.superview) return nullptr;
        const NSRect f = button.frame;
        return {{"text", str(button.title)},
                {"at", {int(f.origin.x), int(f.origin.y), int(f.size.width), int(f.size.height)}}};
      },
      .progress = [this]() -> std::optional<double> {
        const auto it = windows_.find("main");
        return it == windows_.end() ? std::nullopt : it->second->progress_shown;
      },
      .find =
          [this] {
            std::vector<DriverHost::FindField> out;
            for (const auto& [label, record] : windows_) {
              if (!record->find_field) continue;
              out.push_back({label, str(record->find_field.stringValue),
                             str(record->find_count.stringValue)});
            }
            return out;
          },
  };
}
#endif

void CocoaBackend::quit() {
  // The windows still open are left as they are; they are where they will be next time.
  for (auto& [label, record] : windows_) report_state(*record);
  notifications_.take_all_off();
  [NSApp stop:nil];
  // stop: takes effect only after the next event; this is that event.
  NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                     location:NSZeroPoint
                                modifierFlags:0
                                    timestamp:0
                                 windowNumber:0
                                      context:nil
                                      subtype:0
                                        data1:0
                                        data2:0];
  [NSApp postEvent:wake atStart:YES];
}

ViewRecord* CocoaBackend::find(std::string_view webview) {
  auto it = views_.find(webview);
  return it == views_.end() ? nullptr : it->second.get();
}

Result<ViewRecord*> CocoaBackend::make_view(const NativeView& wanted) {
  auto view = std::make_unique<ViewRecord>();
  view->label = wanted.label;
  view->delegate = [[QorWebDelegate alloc] init];
  view->delegate.backend = this;
  view->delegate.label = ns(wanted.label);

  WKUserContentController* content = [[WKUserContentController alloc] init];
  if (@available(macOS 11.0, *)) {
    WKContentWorld* world = bridge_world_;
    QorReplyHandler* handler = [[QorReplyHandler alloc] init];
    handler.backend = this;
    handler.label = ns(wanted.label);
    view->handler = handler;
    [content addScriptMessageHandlerWithReply:handler contentWorld:world name:@(kMessageHandler)];
    for (const char* script : {kRelayWithReply, kNewWindowGuard}) {
      [content addUserScript:[[WKUserScript alloc]
                                   initWithSource:@(script)
                                    injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                 forMainFrameOnly:YES
                                   inContentWorld:world]];
    }
  } else {
    QorMessageHandler* handler = [[QorMessageHandler alloc] init];
    handler.backend = this;
    handler.label = ns(wanted.label);
    view->handler = handler;
    [content addScriptMessageHandler:handler name:@(kMessageHandler)];
    for (const char* script : {kRelayPageWorld, kNewWindowGuard}) {
      [content addUserScript:[[WKUserScript alloc]
                                   initWithSource:@(script)
                                    injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                 forMainFrameOnly:YES]];
    }
  }
  for (const auto& script : wanted.scripts) {
    [content
        addUserScript:[[WKUserScript alloc] initWithSource:ns(script)
                                             injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                          forMainFrameOnly:YES]];
  }

  WKWebViewConfiguration* config = [[WKWebViewConfiguration alloc] init];
  // The default store keeps cookies, local storage and with it the zoom factor across restarts.
  config.websiteDataStore = [WKWebsiteDataStore defaultDataStore];
#ifdef QOR_TEST_HOOKS
  if (WKWebsiteDataStore* own = test_data_store()) config.websiteDataStore = own;
#endif
  config.userContentController = content;
  [config setURLSchemeHandler:scheme_handler_ forURLScheme:@"qor"];
  // On by default on macOS: a page's window.open would open without the person's click.
  config.preferences.javaScriptCanOpenWindowsAutomatically = NO;

  // The web view copies its configuration: everything is set before it is made.
  view->web = [[WKWebView alloc] initWithFrame:NSZeroRect configuration:config];
  view->web.navigationDelegate = view->delegate;
  view->web.UIDelegate = view->delegate;
  [view->web addObserver:view->delegate forKeyPath:@"estimatedProgress" options:0 context:nil];
  ViewRecord* out = view.get();
  views_.emplace(wanted.label, std::move(view));
  (void)set_background(wanted.label, wanted.background);
  return out;
}

Status CocoaBackend::create_window(const NativeWindow& wanted) {
  NSURL* url = [NSURL URLWithString:ns(wanted.view.url)];
  if (!url) return fail("not an address the web view can load: " + wanted.view.url);
  auto made = make_view(wanted.view);
  if (!made) return fail(made.error());
  ViewRecord* view = *made;
  view->window = wanted.label;

  auto record = std::make_unique<WindowRecord>();
  record->label = wanted.label;
  // At the origin of the primary screen (the one with the menu bar); `center` then centres it
  // there.
  record->window = [[NSWindow alloc]
      initWithContentRect:NSMakeRect(0, 0, wanted.inner_size.width, wanted.inner_size.height)
                styleMask:kWindowStyle
                  backing:NSBackingStoreBuffered
                    defer:NO];
  // ARC owns the window; AppKit must not release it a second time when it closes.
  record->window.releasedWhenClosed = NO;
  record->window.title = ns(wanted.title);
  // The first page's background from the start: no light frame before the web view paints.
  record->window.backgroundColor = [NSColor colorWithSRGBRed:wanted.view.background.red
                                                       green:wanted.view.background.green
                                                        blue:wanted.view.background.blue
                                                       alpha:1];
  record->window.contentMinSize = NSMakeSize(wanted.min_size.width, wanted.min_size.height);
  // The window the View menu's full-screen item (and the green button) takes to full screen.
  record->window.collectionBehavior = NSWindowCollectionBehaviorFullScreenPrimary;
  record->content = [[QorFlippedView alloc]
      initWithFrame:NSMakeRect(0, 0, wanted.inner_size.width, wanted.inner_size.height)];
  record->window.contentView = record->content;
  record->delegate = [[QorWindowDelegate alloc] init];
  record->delegate.backend = this;
  record->delegate.label = ns(wanted.label);
  record->window.delegate = record->delegate;

  view->web.frame = record->content.bounds;
  view->web.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  [record->content addSubview:view->web];

  NSWindow* window = record->window;
  windows_.emplace(wanted.label, std::move(record));
  [view->web loadRequest:[NSURLRequest requestWithURL:url]];
  WindowRecord& placed = *windows_.at(wanted.label);
  if (wanted.placement) {
    place(placed, *wanted.placement);
  } else {
    [window center];
  }
  [window makeKeyAndOrderFront:nil];
  window_moved(wanted.label);
  if (wanted.placement && wanted.placement->fullscreen) [window toggleFullScreen:nil];
  [window makeFirstResponder:view->web];
  [NSApp activateIgnoringOtherApps:YES];
  return {};
}

void CocoaBackend::forget_view(ViewRecord& view) {
  // A panel closed with a dialog up: the engine still hears its answer.
  view.dialogs.end_all();
  WKUserContentController* content = view.web.configuration.userContentController;
  if (@available(macOS 11.0, *)) {
    WKContentWorld* world = bridge_world_;
    [content removeScriptMessageHandlerForName:@(kMessageHandler) contentWorld:world];
  } else {
    [content removeScriptMessageHandlerForName:@(kMessageHandler)];
  }
  view.web.navigationDelegate = nil;
  view.web.UIDelegate = nil;
  [view.web removeObserver:view.delegate forKeyPath:@"estimatedProgress"];
  view.delegate.backend = nullptr;
  [view.web stopLoading];
}

void CocoaBackend::window_will_close(const std::string& label) {
  // Closed by another way than close_window (the application ending): no sheet is left behind.
  end_dialogs(label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::erase_if(views_, [&](auto& entry) {
    if (entry.second->window != label) return false;
    forget_view(*entry.second);
    return true;
  });
  WindowRecord& w = *it->second;
  report_state(w);
  cancel(w.notice_timer);
  w.window.delegate = nil;
  // The window and its delegate (whose windowWillClose: is running now) are kept alive until
  // AppKit has finished closing the window.
  NSWindow* window = w.window;
  QorWindowDelegate* delegate = w.delegate;
  dispatch_async(dispatch_get_main_queue(), ^{
    (void)window;
    (void)delegate;
  });
  const auto gone = std::move(it->second);
  windows_.erase(it);
  shell_.window_closed(label);
  // Whoever still waits for its question (the system's quit) hears that the window has gone.
  gone->question.answer(true);
}

Status CocoaBackend::close_window(std::string_view window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return no_window(window);
  end_dialogs(std::string(window));
  // close (unlike performClose:) asks no one; windowWillClose: still reports it.
  [it->second->window close];
  return {};
}

Status CocoaBackend::add_webview(std::string_view window, const NativeView& wanted,
                                 const Rect& bounds) {
  auto w = windows_.find(window);
  if (w == windows_.end()) return no_window(window);
  NSURL* url = [NSURL URLWithString:ns(wanted.url)];
  if (!url) return fail("not an address the web view can load: " + wanted.url);
  auto made = make_view(wanted);
  if (!made) return fail(made.error());
  ViewRecord* view = *made;
  view->window = std::string(window);
  view->web.frame = frame_of(bounds);
  [w->second->content addSubview:view->web positioned:NSWindowAbove relativeTo:nil];
  [view->web loadRequest:[NSURLRequest requestWithURL:url]];
  return {};
}

Status CocoaBackend::set_bounds(std::string_view webview, const Rect& bounds) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  view->web.frame = frame_of(bounds);
  return {};
}

Status CocoaBackend::close_webview(std::string_view webview) {
  auto it = views_.find(webview);
  if (it == views_.end()) return no_view(webview);
  forget_view(*it->second);
  [it->second->web removeFromSuperview];
  views_.erase(it);
  return {};
}

Status CocoaBackend::eval(std::string_view webview, std::string_view script) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  [view->web evaluateJavaScript:ns(script) completionHandler:nil];
  return {};
}

Status CocoaBackend::eval_in_relay(std::string_view webview, std::string_view script) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  if (@available(macOS 11.0, *)) {
    WKContentWorld* world = bridge_world_;
    [view->web evaluateJavaScript:ns(script)
                          inFrame:nil
                   inContentWorld:world
                completionHandler:nil];
  } else {
    [view->web evaluateJavaScript:ns(script) completionHandler:nil];
  }
  return {};
}

std::optional<Monitor> CocoaBackend::primary_monitor() const {
  // screens[0] holds the menu bar; mainScreen is merely the one with the key window.
  NSScreen* screen = NSScreen.screens.firstObject;
  if (!screen) return std::nullopt;
  const double scale = screen.backingScaleFactor;
  const NSRect frame = screen.frame;
  return Monitor{frame.size.width * scale, frame.size.height * scale, scale};
}

Status CocoaBackend::load(std::string_view webview, std::string_view address) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  NSURL* url = [NSURL URLWithString:ns(address)];
  if (!url) return fail("not an address the web view can load: " + std::string(address));
  [view->web loadRequest:[NSURLRequest requestWithURL:url]];
  return {};
}

Status CocoaBackend::reload(std::string_view webview) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  [view->web reload];
  return {};
}

Status CocoaBackend::stop(std::string_view webview) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  [view->web stopLoading];
  return {};
}

Status CocoaBackend::go_back(std::string_view webview) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  // Fails when there is nowhere to go, so that the core does not wait for a navigation.
  if (!view->web.canGoBack) return fail("nothing to go back to");
  [view->web goBack];
  return {};
}

Status CocoaBackend::go_forward(std::string_view webview) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  // Fails when there is nowhere to go, so that the core does not wait for a navigation.
  if (!view->web.canGoForward) return fail("nothing to go forward to");
  [view->web goForward];
  return {};
}

Status CocoaBackend::set_background(std::string_view webview, Color color) {
  ViewRecord* view = find(webview);
  if (!view) return no_view(webview);
  // What shows before the page paints is the window behind the web view. The web view's
  // underPageBackgroundColor is the colour of the overscroll area, which follows the page by
  // itself: left alone, so that a server page never overscrolls into the client's dark.
  if (view->label != view->window) return {};
  auto w = windows_.find(view->window);
  if (w != windows_.end()) {
    w->second->window.backgroundColor = [NSColor colorWithSRGBRed:color.red
                                                            green:color.green
                                                             blue:color.blue
                                                            alpha:1];
  }
  return {};
}

std::optional<std::string> CocoaBackend::back_address(std::string_view webview) {
  ViewRecord* view = find(webview);
  if (!view) return std::nullopt;
  WKBackForwardListItem* item = view->web.backForwardList.backItem;
  if (!item) return std::nullopt;
  return str(item.URL.absoluteString);
}

Status CocoaBackend::present(std::string_view window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return no_window(window);
  NSWindow* w = it->second->window;
  if (w.miniaturized) [w deminiaturize:nil];
  [NSApp activateIgnoringOtherApps:YES];
  [w makeKeyAndOrderFront:nil];
  return {};
}

namespace {

// A dark label over the window's content.
NSTextField* overlay_label() {
  NSTextField* label = [NSTextField labelWithString:@""];
  label.textColor = [NSColor colorWithSRGBRed:0xe6 / 255.0
                                        green:0xe8 / 255.0
                                         blue:0xee / 255.0
                                        alpha:1];
  label.drawsBackground = YES;
  label.backgroundColor = [NSColor colorWithSRGBRed:23 / 255.0
                                              green:26 / 255.0
                                               blue:33 / 255.0
                                              alpha:0.94];
  label.alignment = NSTextAlignmentCenter;
  label.wantsLayer = YES;
  label.layer.cornerRadius = 8;
  return label;
}

}  // namespace

Status CocoaBackend::set_status(std::string_view window, std::string_view text) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return no_window(window);
  WindowRecord& w = *it->second;
  if (text.empty()) {
    [w.status removeFromSuperview];
    return {};
  }
  if (!w.status) {
    w.status = overlay_label();
    // Keeps its distance to the top edge (the content being flipped) and stays centred.
    w.status.autoresizingMask = NSViewMinXMargin | NSViewMaxXMargin | NSViewMaxYMargin;
  }
  w.status.stringValue = ns(text);
  [w.status sizeToFit];
  const NSSize size = NSMakeSize(w.status.frame.size.width + 36, w.status.frame.size.height + 20);
  w.status.frame =
      NSMakeRect((w.content.bounds.size.width - size.width) / 2, 24, size.width, size.height);
  [w.content addSubview:w.status positioned:NSWindowAbove relativeTo:nil];
  return {};
}

Status CocoaBackend::set_progress(std::string_view window, std::optional<double> fraction) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return no_window(window);
  WindowRecord& w = *it->second;
  w.progress_shown = fraction;
  if (!fraction) {
    [w.progress removeFromSuperview];
    return {};
  }
  if (!w.progress) {
    // A thin line in the client's blue along the top edge (the content being flipped).
    w.progress = [NSTextField labelWithString:@""];
    w.progress.drawsBackground = YES;
    w.progress.backgroundColor = [NSColor colorWithSRGBRed:0x4f / 255.0
                                                     green:0x7c / 255.0
                                                      blue:0xff / 255.0
                                                     alpha:1];
    w.progress.autoresizingMask = NSViewMaxYMargin;
  }
  w.progress.frame = NSMakeRect(0, 0, w.content.bounds.size.width * *fraction, 3);
  if (!w.progress.superview) {
    [w.content addSubview:w.progress positioned:NSWindowAbove relativeTo:nil];
  }
  return {};
}

Status CocoaBackend::show_notice(std::string_view window, std::string_view text,
                                 std::function<void()> clicked) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return no_window(window);
  WindowRecord& w = *it->second;
  if (!w.notice) {
    w.notice = overlay_label();
    w.notice_target = [[QorNoticeTarget alloc] init];
    // Keeps its distance to the bottom edge (the flexible top margin, the content being flipped)
    // and stays centred.
    w.notice.autoresizingMask = NSViewMinXMargin | NSViewMaxXMargin | NSViewMinYMargin;
    [w.notice
        addGestureRecognizer:[[NSClickGestureRecognizer alloc] initWithTarget:w.notice_target
                                                                       action:@selector(click:)]];
  }
  if (clicked) {
    auto held = std::make_shared<std::function<void()>>(std::move(clicked));
    NSTextField* shown = w.notice;
    w.notice_target.clicked = ^{
      [shown removeFromSuperview];
      (*held)();
    };
  } else {
    w.notice_target.clicked = nil;
  }
  w.notice_target.pressed = nil;
  [w.notice_button removeFromSuperview];
  w.notice.stringValue = ns(text);
  [w.notice sizeToFit];
  const NSSize size = NSMakeSize(w.notice.frame.size.width + 36, w.notice.frame.size.height + 20);
  const NSRect area = w.content.bounds;
  w.notice.frame = NSMakeRect((area.size.width - size.width) / 2,
                              area.size.height - size.height - 24, size.width, size.height);
  [w.content addSubview:w.notice positioned:NSWindowAbove relativeTo:nil];
  cancel(w.notice_timer);
  NSTextField* notice = w.notice;
  w.notice_timer = after(std::chrono::seconds(6), [this, label = w.label, notice] {
    [notice removeFromSuperview];
    if (auto found = windows_.find(label); found != windows_.end()) {
      found->second->notice_timer = 0;
    }
  });
  return {};
}

Status CocoaBackend::show_lasting_notice(std::string_view window, std::string_view text,
                                         std::string_view button, std::function<void()> pressed) {
  if (auto shown = show_notice(window, text, {}); !shown) return shown;
  WindowRecord& w = *windows_.find(window)->second;
  cancel(std::exchange(w.notice_timer, 0));  // it stays until another notice replaces it
  if (!w.notice_button) {
    w.notice_button = [NSButton buttonWithTitle:@""
                                         target:w.notice_target
                                         action:@selector(press:)];
    w.notice_button.autoresizingMask = NSViewMinXMargin | NSViewMaxXMargin | NSViewMinYMargin;
  }
  w.notice_button.title = ns(button);
  [w.notice_button sizeToFit];
  // The text and its button side by side, centred together.
  NSRect line = w.notice.frame;
  const NSSize size = w.notice_button.frame.size;
  line.origin.x = (w.content.bounds.size.width - line.size.width - size.width) / 2;
  w.notice.frame = line;
  w.notice_button.frame =
      NSMakeRect(line.origin.x + line.size.width,
                 line.origin.y + (line.size.height - size.height) / 2, size.width, size.height);
  [w.content addSubview:w.notice_button positioned:NSWindowAbove relativeTo:w.notice];
  auto held = std::make_shared<std::function<void()>>(std::move(pressed));
  NSTextField* notice = w.notice;
  NSButton* control = w.notice_button;
  w.notice_target.pressed = ^{
    [notice removeFromSuperview];
    [control removeFromSuperview];
    // Once: the target keeps the block until another notice replaces it.
    if (auto fn = std::exchange(*held, nullptr)) fn();
  };
  return {};
}

// The offer as a sheet on the window: AppKit's own keyboard handling, its texts plain. While an
// install runs it gives way to the notice, which shows the progress.
Status CocoaBackend::show_offer(std::string_view window, const OfferView& offer) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return no_window(window);
  WindowRecord& w = *it->second;
  if (offer.busy) {
    hide_offer(window);
    return show_notice(window, offer.title + "：" + offer.message, {});
  }
  if (w.offer && w.offer_shown == offer) return {};
  hide_offer(window);
  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = ns(offer.title);
  std::string text = offer.notes;
  if (!offer.message.empty()) text += (text.empty() ? "" : "\n\n") + offer.message;
  alert.informativeText = ns(text);
  // "稍后" first: the first button answers Return, and a key meant for the page must never
  // start an install.
  [alert addButtonWithTitle:ns(offer.later)];
  if (!offer.install.empty()) [alert addButtonWithTitle:ns(offer.install)];
  w.offer = alert;
  w.offer_shown = offer;
  const std::string label = w.label;
  [alert beginSheetModalForWindow:w.window
                completionHandler:^(NSModalResponse response) {
                  auto found = windows_.find(label);
                  // Taken away by the client (hide_offer), not answered by the person.
                  if (found == windows_.end() || found->second->offer != alert) return;
                  found->second->offer = nil;
                  shell_.offer_chosen(label, response == NSAlertSecondButtonReturn
                                                 ? OfferChoice::Install
                                                 : OfferChoice::Later);
                }];
  return {};
}

void CocoaBackend::hide_offer(std::string_view window) {
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second->offer) return;
  NSAlert* alert = it->second->offer;
  it->second->offer = nil;
  [it->second->window endSheet:alert.window];
}

Backend::TimerId CocoaBackend::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  const TimerId timer_id = ++next_timer_;
  auto held = std::make_shared<std::function<void()>>(std::move(fn));
  NSTimer* timer = [NSTimer
      timerWithTimeInterval:static_cast<double>(std::max<long long>(0, delay.count())) / 1000.0
                    repeats:NO
                      block:^(NSTimer* fired) {
                        (void)fired;
                        timers_.erase(timer_id);
                        (*held)();
                      }];
  // Common modes: the timer also fires while a menu is open or the window is being resized.
  [NSRunLoop.mainRunLoop addTimer:timer forMode:NSRunLoopCommonModes];
  timers_[timer_id] = timer;
  return timer_id;
}

void CocoaBackend::cancel(TimerId timer) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) return;
  [it->second invalidate];
  timers_.erase(it);
}

namespace {

// AppKit's desktop has its origin at the bottom-left corner of the primary screen, y upwards; the
// core's has it at the top-left corner, y downwards.
double primary_height() {
  NSScreen* primary = NSScreen.screens.firstObject;
  return primary ? primary.frame.size.height : 0;
}

}  // namespace

// The visible frame leaves out the menu bar and the Dock; the title bar is what the window's style
// adds above its content.
std::vector<WorkArea> CocoaBackend::work_areas() const {
  std::vector<WorkArea> out;
  const double top = primary_height();
  const NSRect content = NSMakeRect(0, 0, 1000, 1000);
  const NSRect outer = [NSWindow frameRectForContentRect:content styleMask:kWindowStyle];
  const Size frame{outer.size.width - content.size.width, outer.size.height - content.size.height};
  for (NSScreen* screen in NSScreen.screens) {
    const NSRect f = screen.visibleFrame;
    out.push_back(
        {Rect{f.origin.x, top - (f.origin.y + f.size.height), f.size.width, f.size.height}, frame,
         out.empty()});
  }
  return out;
}

std::string CocoaBackend::storage_folder() const {
  NSURL* support = [NSFileManager.defaultManager URLsForDirectory:NSApplicationSupportDirectory
                                                        inDomains:NSUserDomainMask]
                       .firstObject;
  NSString* base =
      support ? support.path
              : [NSHomeDirectory() stringByAppendingPathComponent:@"Library/Application Support"];
  return str([base stringByAppendingPathComponent:ns(storage_name_)]);
}

void CocoaBackend::place(WindowRecord& record, const WindowState& placement) {
  record.state = placement;
  const Rect& f = placement.frame;
  NSWindow* window = record.window;
  const NSRect outer = [window frameRectForContentRect:NSMakeRect(0, 0, f.w, f.h)];
  [window setFrame:NSMakeRect(f.x, primary_height() - f.y - outer.size.height, outer.size.width,
                              outer.size.height)
           display:NO];
  if (placement.maximized) [window zoom:nil];
}

// Only the normal frame is kept: a zoomed or full-screen window goes back to it.
void CocoaBackend::window_moved(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  WindowRecord& record = *it->second;
  NSWindow* window = record.window;
  if (window.zoomed || (window.styleMask & NSWindowStyleMaskFullScreen)) return;
  const NSRect outer = window.frame;
  const NSRect inner = [window contentRectForFrameRect:outer];
  record.state.frame = Rect{outer.origin.x, primary_height() - (outer.origin.y + outer.size.height),
                            inner.size.width, inner.size.height};
}

void CocoaBackend::report_state(WindowRecord& record) {
  NSWindow* window = record.window;
  record.state.maximized = window.zoomed;
  record.state.fullscreen = (window.styleMask & NSWindowStyleMaskFullScreen) != 0;
  if (record.state.frame.w <= 0 || record.state.frame.h <= 0) return;
  shell_.window_left(record.label, record.state);
}

std::string CocoaBackend::download_folder() const {
  NSURL* folder = [NSFileManager.defaultManager URLsForDirectory:NSDownloadsDirectory
                                                       inDomains:NSUserDomainMask]
                      .firstObject;
  if (folder) return str(folder.path);
  return str([NSHomeDirectory() stringByAppendingPathComponent:@"Downloads"]);
}

namespace {

// How long a page that cannot answer the leave probe (hung) keeps its window from closing.
constexpr auto kPageSilence = std::chrono::seconds(5);

}  // namespace

// A question on a minimised or hidden window, or on another Space, would wait for an answer
// nobody can give: a log-out would wait for ever.
void CocoaBackend::bring_forward(WindowRecord& record) {
  if (NSApp.hidden) [NSApp unhide:nil];
  if (record.window.miniaturized) [record.window deminiaturize:nil];
  [NSApp activateIgnoringOtherApps:YES];
  [record.window makeKeyAndOrderFront:nil];
}

void CocoaBackend::ask_to_close(const std::string& window, std::function<void(bool)> done) {
  auto w = windows_.find(window);
  if (w == windows_.end() || !find(window)) {
    done(true);
    return;
  }
  bring_forward(*w->second);
  // One question per window: the close button, the menus, the Dock and the update offer all
  // hear the one that is open.
  if (w->second->question.join(std::move(done))) probe_page(window);
}

void CocoaBackend::probe_page(const std::string& window) {
  ViewRecord* view = find(window);
  if (!view) {
    put_question(window, false);
    return;
  }
  // WKWebView has no public call that runs the page's beforeunload and asks the way the engine
  // would; the page's own handlers are asked through the event they listen to.
  auto answered = std::make_shared<bool>(false);
  WKWebView* web = view->web;
  wait_for_page(window, web, answered);
  [web evaluateJavaScript:ns(assets::leave_probe_js())
        completionHandler:^(id result, NSError* error) {
          if (std::exchange(*answered, true)) return;
          put_question(window,
                       !error && [result isKindOfClass:[NSNumber class]] && [result boolValue]);
        }];
}

void CocoaBackend::wait_for_page(const std::string& window, WKWebView* web,
                                 std::shared_ptr<bool> answered, bool told) {
  (void)after(kPageSilence, [this, window, web, answered, told] {
    if (*answered) return;
    ViewRecord* view = find(window);
    // A page held by its own dialog cannot answer until the person answers that dialog, which
    // the window in front shows them: its silence is not consent.
    if (view && view->web == web && !view->dialogs.silence_is_consent()) {
      if (!told) log_line(kWaitingForPageDialog);
      wait_for_page(window, web, answered, true);
      return;
    }
    // A page that does not answer (hung) does not keep the client from closing; what closing
    // would cut short (downloads) is still asked about.
    *answered = true;
    put_question(window, false);
  });
}

void CocoaBackend::put_question(const std::string& window, bool page_asks) {
  auto w = windows_.find(window);
  if (w == windows_.end()) return;  // closed meanwhile: window_will_close answered
  WindowRecord& record = *w->second;
  const auto question = shell_.close_question(page_asks);
  if (!question) {
    record.question.answer(true);
    return;
  }
  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = ns(product_name_);
  alert.informativeText = ns(*question);
  // The first button answers Return: staying, which keeps the work, is the default.
  NSButton* stay = [alert addButtonWithTitle:ns(kStayButton)];
  NSButton* leave = [alert addButtonWithTitle:ns(kLeaveButton)];
  // Command-D, as for "Don't Save": the key that lets the work go.
  leave.keyEquivalent = @"d";
  leave.keyEquivalentModifierMask = NSEventModifierFlagCommand;
  // AppKit gives Esc only to a button titled "Cancel"; Esc keeps the work too.
  NSWindow* sheet = alert.window;
  id escape = [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskKeyDown
                                                    handler:^NSEvent*(NSEvent* event) {
                                                      if (event.window != sheet ||
                                                          ![event.charactersIgnoringModifiers
                                                              isEqualToString:@"\x1b"]) {
                                                        return event;
                                                      }
                                                      [stay performClick:nil];
                                                      return nil;
                                                    }];
  record.question_sheet = alert;
  [alert beginSheetModalForWindow:record.window
                completionHandler:^(NSModalResponse response) {
                  if (escape) [NSEvent removeMonitor:escape];
                  auto found = windows_.find(window);
                  if (found == windows_.end() || found->second->question_sheet != alert) return;
                  found->second->question_sheet = nil;
                  found->second->question.answer(response == NSAlertSecondButtonReturn);
                }];
}

void CocoaBackend::request_close(const std::string& window) {
  ask_to_close(window, [this, window](bool leave) {
    if (leave && windows_.contains(window)) (void)close_window(window);
  });
}

// Before a window goes: the page's dialogs are answered as dismissing them would, and the leave
// question, if it is up, is taken down; a sheet left on a closed window would never be answered.
void CocoaBackend::end_dialogs(const std::string& window) {
  for (auto& [label, view] : views_) {
    if (view->window == window) view->dialogs.end_all();
  }
  auto w = windows_.find(window);
  if (w == windows_.end()) return;
  if (NSAlert* sheet = std::exchange(w->second->question_sheet, nil)) {
    [w->second->window endSheet:sheet.window returnCode:NSAlertSecondButtonReturn];
  }
}

void CocoaBackend::committed(ViewRecord& view) {
  view.committed = str(view.web.URL.absoluteString);
  ++view.document;
  shell_.committed(view.label, view.committed);
}

bool CocoaBackend::may_navigate(ViewRecord& view, WKNavigationAction* action) {
  // WKNavigationAction does not say whether a server redirected it; a redirect from a server page
  // is refused as the page itself would be.
  NSString* scheme = action.request.URL.scheme.lowercaseString;
  const bool shown =
      scheme && ([scheme isEqualToString:@"qor"] || [WKWebView handlesURLScheme:scheme]);
  return shell_.may_navigate(view.label, str(action.request.URL.absoluteString),
                             {false, by_person(action), shown});
}

void CocoaBackend::message(ViewRecord& view, WKScriptMessage* message,
                           void (^answer)(id _Nullable, NSString* _Nullable)) {
  // The sender is the frame the engine names and the web view's last commit, never the body.
  WKFrameInfo* frame = message.frameInfo;
  WKSecurityOrigin* origin = frame.securityOrigin;
  const std::string caller_origin =
      origin_text(str(origin.protocol), str(origin.host), static_cast<int>(origin.port));
  // Only the top-level frame has a relay; which document sent it is the core's token check.
  if (message.webView != view.web || !frame.isMainFrame) {
    // Nothing reaches a frame that may not call; a relay in its own world still gets an answer.
    if (answer) answer(nil, @"the call did not come from the page shown");
    return;
  }
  // As bytes (str): a NUL inside would cut a C string short, and a cut name could be another
  // command's name. Anything but text is no call.
  const std::string body =
      [message.body isKindOfClass:[NSString class]] ? str((NSString*)message.body) : "";
  std::string_view call = body;
  std::function<void(std::string)> reply;
  if (answer) {
    reply = [answer](std::string text) { answer(ns(text), nil); };
  } else {
    const auto numbered = numbered_call(call);
    if (!numbered) return;
    call = numbered->second;
    WKWebView* web = view.web;
    const std::string label = view.label;
    const std::uint64_t document = view.document;
    reply = [this, web, label, document, number = numbered->first](std::string text) {
      // To the document that called, and to no later one.
      ViewRecord* now = find(label);
      if (!now || now->web != web || now->document != document) return;
      [web evaluateJavaScript:ns(relay_reply_script(number, text)) completionHandler:nil];
    };
  }
  shell_.message(view.label, call, caller_origin, std::move(reply));
}

void CocoaBackend::adopt_download(WKDownload* download) {
  QorDownloadDelegate* delegate = [[QorDownloadDelegate alloc] init];
  delegate.backend = this;
  delegate.key = ++next_download_;
  delegate.download = download;
  downloads_[delegate.key] = delegate;
  download.delegate = delegate;
}

void CocoaBackend::cancel_download(const Download& download) {
  session_downloads_.cancel(download);
  if (@available(macOS 11.3, *)) {
    // A copy: a delegate may end, and leave the list, within its cancel.
    const auto delegates = downloads_;
    for (const auto& [key, each] : delegates) {
      QorDownloadDelegate* delegate = each;
      [delegate cancelWriting:download];
    }
  }
}

void CocoaBackend::forget_download(std::uint64_t key) {
  auto it = downloads_.find(key);
  if (it == downloads_.end()) return;
  // Called from the delegate's own callback: released once that has returned.
  id delegate = it->second;
  downloads_.erase(it);
  dispatch_async(dispatch_get_main_queue(), ^{
    (void)delegate;
  });
}

bool CocoaBackend::can_print() const {
  if (@available(macOS 11.0, *)) {
    for (const auto& [label, w] : windows_) {
      if (w->window.keyWindow) return true;
    }
  }
  return false;
}

void CocoaBackend::print_key_window() {
  if (@available(macOS 11.0, *)) {
    for (const auto& [label, w] : windows_) {
      if (!w->window.keyWindow) continue;
      // The window's own web view: the one with the window's label.
      ViewRecord* view = find(label);
      if (!view) return;
      NSPrintOperation* operation =
          [view->web printOperationWithPrintInfo:NSPrintInfo.sharedPrintInfo];
      [operation runOperationModalForWindow:w->window
                                   delegate:nil
                             didRunSelector:nil
                                contextInfo:nullptr];
      return;
    }
  }
}

void CocoaBackend::open_find() {
  if (@available(macOS 11.0, *)) {
    for (auto& [label, w] : windows_) {
      if (!w->window.keyWindow) continue;
      if (!w->find_field) {
        const CGFloat width = 220, height = 24, margin = 8;
        const NSRect area = w->content.bounds;
        // Top right of the content (flipped), staying there as the window changes size.
        w->find_field = [[NSTextField alloc]
            initWithFrame:NSMakeRect(area.size.width - width - margin, margin, width, height)];
        w->find_field.editable = YES;
        w->find_field.placeholderString = @"查找";
        w->find_field.target = app_delegate_;
        w->find_field.action = @selector(qorFindStep:);
        w->find_field.delegate = app_delegate_;
        w->find_field.autoresizingMask = NSViewMinXMargin;
        w->find_count = [NSTextField labelWithString:@""];
        w->find_count.frame =
            NSMakeRect(area.size.width - width - margin, margin + height + 2, width, height);
        w->find_count.autoresizingMask = NSViewMinXMargin;
        [w->content addSubview:w->find_field];
        [w->content addSubview:w->find_count];
      }
      [w->window makeFirstResponder:w->find_field];
      // The chosen match in a strong colour while the field is open: without it the engine shows
      // it in the faint grey of a selection in a window whose keyboard is elsewhere.
      if (ViewRecord* view = find(label)) {
        [view->web evaluateJavaScript:ns(find_highlight_script(true))
                              inFrame:nil
                       inContentWorld:bridge_world_
                    completionHandler:nil];
      }
      return;
    }
  }
}

void CocoaBackend::find_step(NSTextField* field, bool backwards) {
  if (@available(macOS 11.0, *)) {
    for (auto& [label, w] : windows_) {
      if (w->find_field != field) continue;
      ViewRecord* view = find(label);
      NSString* text = field.stringValue;
      if (!view || text.length == 0) return;
      WKFindConfiguration* how = [[WKFindConfiguration alloc] init];
      how.backwards = backwards;
      how.caseSensitive = NO;
      how.wraps = YES;
      NSTextField* count = w->find_count;
      WKWebView* web = view->web;
      [web findString:text
          withConfiguration:how
          completionHandler:^(WKFindResult* result) {
            if (!result.matchFound) {
              count.stringValue = ns(find_count_text(0, 0));
              return;
            }
            // The engine says only whether there is a match; which one it chose, and of how
            // many, is read from the page in the bridge's world, out of the page scripts' reach.
            [web evaluateJavaScript:ns(find_position_script(str(text), true))
                            inFrame:nil
                     inContentWorld:bridge_world_
                  completionHandler:^(id value, NSError* error) {
                    NSArray* place = static_cast<NSArray*>(value);
                    if (error || ![value isKindOfClass:[NSArray class]] || place.count != 2 ||
                        ![place[0] isKindOfClass:[NSNumber class]] ||
                        ![place[1] isKindOfClass:[NSNumber class]]) {
                      return;
                    }
                    const auto whole = [](id n) {
                      return static_cast<unsigned>(
                          std::max(0.0, static_cast<NSNumber*>(n).doubleValue));
                    };
                    count.stringValue = ns(find_count_text(whole(place[0]), whole(place[1])));
                  }];
          }];
      return;
    }
  }
}

void CocoaBackend::close_find(NSTextField* field) {
  for (auto& [label, w] : windows_) {
    if (w->find_field != field) continue;
    [w->find_field removeFromSuperview];
    [w->find_count removeFromSuperview];
    w->find_field = nil;
    w->find_count = nil;
    // The keyboard goes back to the page, and the page's own colours.
    if (ViewRecord* view = find(label)) {
      [w->window makeFirstResponder:view->web];
      if (@available(macOS 11.0, *)) {
        [view->web evaluateJavaScript:ns(find_highlight_script(false))
                              inFrame:nil
                       inContentWorld:bridge_world_
                    completionHandler:nil];
      }
    }
    return;
  }
}

void CocoaBackend::download(WKWebView* web, NSURLResponse* response) {
  session_downloads_.start(web, response);
}

}  // namespace qor::shell::cocoa

namespace qor::shell {

Result<std::unique_ptr<Shell>> create_shell(const ShellOptions& options) {
  @autoreleasepool {
    [NSApplication sharedApplication];
    // Bundled applications are regular already; a bare executable would otherwise get no Dock
    // icon and no menu bar.
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
    return Shell::create(options, [&](Shell& shell) -> Result<std::unique_ptr<Backend>> {
      return std::unique_ptr<Backend>(std::make_unique<cocoa::CocoaBackend>(shell, options));
    });
  }
}

}  // namespace qor::shell
