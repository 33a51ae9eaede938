// The pages' notifications on macOS: UNUserNotificationCenter from 10.14 (weakly linked, behind
// @available), NSUserNotificationCenter on 10.13 and wherever the newer centre refuses the client
// (an unsigned bundle). Written from Apple's documentation; README.md beside this file lists the
// calls and what has not run on a Mac yet.
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include "shell/cocoa/notifications.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/log.h"
#include "shell/cocoa/text.h"
#include "shell/native_rules.h"

using qor::shell::cocoa::Notifications;

using qor::shell::cocoa::ns;
using qor::shell::cocoa::str;

// macOS 10.14+: shows the client's notifications while it is in front, and hears their clicks.
API_AVAILABLE(macos(10.14))
@interface QorUserNotifications : NSObject <UNUserNotificationCenterDelegate>
@property(nonatomic) Notifications* owner;
@end

// macOS 10.13: the same on the older notification center.
@interface QorLegacyNotifications : NSObject <NSUserNotificationCenterDelegate>
@property(nonatomic) Notifications* owner;
@end

@implementation QorUserNotifications
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
  (void)center;
  (void)notification;
  if (@available(macOS 11.0, *)) {
    completionHandler(UNNotificationPresentationOptionBanner |
                      UNNotificationPresentationOptionList);
  } else {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    completionHandler(UNNotificationPresentationOptionAlert);
#pragma clang diagnostic pop
  }
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
  (void)center;
  if ([response.actionIdentifier isEqualToString:UNNotificationDefaultActionIdentifier]) {
    const std::string identifier = str(response.notification.request.identifier);
    // The system may call on another thread; the core is the main thread's.
    dispatch_async(dispatch_get_main_queue(), ^{
      if (self.owner) self.owner->clicked(identifier);
    });
  }
  completionHandler();
}
@end

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
@implementation QorLegacyNotifications
- (BOOL)userNotificationCenter:(NSUserNotificationCenter*)center
     shouldPresentNotification:(NSUserNotification*)notification {
  (void)center;
  (void)notification;
  return YES;
}

- (void)userNotificationCenter:(NSUserNotificationCenter*)center
       didActivateNotification:(NSUserNotification*)notification {
  (void)center;
  const std::string identifier = str(notification.identifier);
  dispatch_async(dispatch_get_main_queue(), ^{
    if (self.owner) self.owner->clicked(identifier);
  });
}
@end
#pragma clang diagnostic pop

namespace qor::shell::cocoa {

struct Notifications::Native {
  // Notifications left in the system's list by an earlier run carry another prefix: a click on
  // one of them names nobody.
  std::string run;
  bool bundled = false;  // the notification centres serve application bundles only
  bool asked = false;    // for the person's authorisation (10.14+)
  bool answered = false;
  // The 10.13 centre: before 10.14, or after the newer one refused the client.
  bool legacy = false;
  // The newer centre was asked to take some off, and may not have done so yet.
  bool removing = false;
  std::vector<std::pair<std::uint64_t, NativeNotification>> waiting;  // for that answer
  std::set<std::uint64_t> shown;
  id delegate = nil;         // the newer centre's (10.14+)
  id legacy_delegate = nil;  // the 10.13 centre's

  NSString* identifier(std::uint64_t id) const { return ns(notification_identifier(run, id)); }

  std::vector<NSString*> identifiers() const {
    std::vector<NSString*> out;
    for (const auto id : shown) out.push_back(identifier(id));
    return out;
  }
};

namespace {

std::string new_run() {
  std::random_device random;
  char part[9];
  std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
  return std::string("qor-") + part;
}

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
void remove_legacy(NSString* identifier) {
  NSUserNotificationCenter* center = NSUserNotificationCenter.defaultUserNotificationCenter;
  for (NSUserNotification* delivered in center.deliveredNotifications) {
    if (delivered.identifier && [delivered.identifier isEqualToString:identifier]) {
      [center removeDeliveredNotification:delivered];
    }
  }
}

void deliver_legacy(NSString* identifier, const NativeNotification& notification) {
  NSUserNotification* note = [[NSUserNotification alloc] init];
  note.title = ns(notification.title);
  note.informativeText = ns(notification.body);
  note.identifier = identifier;
  [NSUserNotificationCenter.defaultUserNotificationCenter deliverNotification:note];
}

QorLegacyNotifications* listen_legacy(Notifications* owner) {
  QorLegacyNotifications* delegate = [[QorLegacyNotifications alloc] init];
  delegate.owner = owner;
  NSUserNotificationCenter.defaultUserNotificationCenter.delegate = delegate;
  return delegate;
}
#pragma clang diagnostic pop

// The system's words, and its error's domain and code for whoever looks it up.
std::string error_text(NSError* error) {
  return str(error.localizedDescription) + " (" + str(error.domain) + " " +
         std::to_string(static_cast<long long>(error.code)) + ")";
}

// How long the end waits for the system to have taken this run's notifications off.
constexpr std::chrono::seconds kRemovalWait{2};

}  // namespace

Notifications::Notifications(Shell& shell) : shell_(shell), native_(std::make_unique<Native>()) {
  native_->run = new_run();
  native_->bundled = NSBundle.mainBundle.bundleIdentifier != nil;
  if (!native_->bundled) return;
  // Set at start-up, so that a click that launched the client is heard too.
  if (@available(macOS 10.14, *)) {
    QorUserNotifications* delegate = [[QorUserNotifications alloc] init];
    delegate.owner = this;
    UNUserNotificationCenter.currentNotificationCenter.delegate = delegate;
    native_->delegate = delegate;
  } else {
    native_->legacy = true;
    native_->legacy_delegate = listen_legacy(this);
  }
}

Notifications::~Notifications() {
  take_all_off();
  if (@available(macOS 10.14, *)) {
    if (native_->delegate) {
      ((QorUserNotifications*)native_->delegate).owner = nullptr;
      UNUserNotificationCenter.currentNotificationCenter.delegate = nil;
    }
  }
  if (native_->legacy_delegate) {
    ((QorLegacyNotifications*)native_->legacy_delegate).owner = nullptr;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    NSUserNotificationCenter.defaultUserNotificationCenter.delegate = nil;
#pragma clang diagnostic pop
  }
}

void Notifications::take_all_off() {
  native_->waiting.clear();
  if (!native_->bundled) return;
  std::vector<NSString*> ids;
  for (const auto id : std::exchange(native_->shown, {})) ids.push_back(native_->identifier(id));
  if (@available(macOS 10.14, *)) {
    if (!native_->legacy) {
      UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
      if (!ids.empty()) {
        NSArray<NSString*>* all = [NSArray arrayWithObjects:ids.data() count:ids.size()];
        [center removePendingNotificationRequestsWithIdentifiers:all];
        [center removeDeliveredNotificationsWithIdentifiers:all];
        native_->removing = true;
      }
      if (!std::exchange(native_->removing, false)) return;
      // A removal (this one, or the closing window's) runs on a thread of the system's and is
      // lost if the process ends first. A question asked after it is answered once it is done;
      // the answer comes on another thread, so the main thread may wait for it, but never long.
      struct Done {
        std::mutex mutex;
        std::condition_variable heard;
        bool done = false;
      };
      auto done = std::make_shared<Done>();
      [center getDeliveredNotificationsWithCompletionHandler:^(NSArray<UNNotification*>* left) {
        (void)left;
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->heard.notify_all();
      }];
      std::unique_lock lock(done->mutex);
      if (!done->heard.wait_for(lock, kRemovalWait, [&] { return done->done; })) {
        log_line("通知可能未全部撤下（系统未及时应答）");
      }
      return;
    }
  }
  for (NSString* identifier : ids) remove_legacy(identifier);
}

Status Notifications::show(std::uint64_t id, const NativeNotification& notification) {
  // The icon is an address of the page's: the system shows only a file of the client's own.
  if (!native_->bundled) return fail("notifications are shown for the application bundle only");
  native_->shown.insert(id);
  if (@available(macOS 10.14, *)) {
    if (!native_->legacy) {
      UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
      QorUserNotifications* delegate = native_->delegate;
      if (!native_->answered) {
        native_->waiting.emplace_back(id, notification);
        if (native_->asked) return {};
        native_->asked = true;
        // Once, before the first notification; the system asks the person the first time only.
        [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                              completionHandler:^(BOOL granted, NSError* error) {
                                const std::optional<std::string> refusal =
                                    error ? std::optional(error_text(error)) : std::nullopt;
                                dispatch_async(dispatch_get_main_queue(), ^{
                                  if (delegate.owner) delegate.owner->authorized(granted, refusal);
                                });
                              }];
        return {};
      }
      UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
      content.title = ns(notification.title);
      content.body = ns(notification.body);
      UNNotificationRequest* request =
          [UNNotificationRequest requestWithIdentifier:native_->identifier(id)
                                               content:content
                                               trigger:nil];
      [center addNotificationRequest:request
               withCompletionHandler:^(NSError* error) {
                 if (!error) return;
                 const std::string reason = error_text(error);
                 dispatch_async(dispatch_get_main_queue(), ^{
                   if (delegate.owner) delegate.owner->failed(id, reason);
                 });
               }];
      return {};
    }
  }
  deliver_legacy(native_->identifier(id), notification);
  return {};
}

void Notifications::authorized(bool granted, const std::optional<std::string>& refusal) {
  native_->answered = true;
  if (refusal) {
    // The system itself refused (an unsigned bundle from 10.14 on): the older centre, which asks
    // for no authorisation, may still show them.
    log_line("通知未获系统授权，改用旧的通知中心: " + *refusal);
    native_->legacy = true;
    if (!native_->legacy_delegate) native_->legacy_delegate = listen_legacy(this);
  } else if (!granted) {
    log_line("通知未显示（系统设置不允许本客户端的通知）");
  }
  // Added either way: the person may allow them later, and a refused one reports its failure.
  for (auto& [id, notification] : std::exchange(native_->waiting, {})) {
    if (native_->shown.contains(id)) (void)show(id, notification);
  }
}

void Notifications::failed(std::uint64_t id, const std::string& reason) {
  log_line("通知未显示: " + reason);
  // For the page, it has closed.
  if (native_->shown.erase(id)) shell_.notification_closed(id);
}

void Notifications::close(std::uint64_t id) {
  if (!native_->shown.erase(id)) return;
  std::erase_if(native_->waiting, [&](const auto& w) { return w.first == id; });
  NSString* identifier = native_->identifier(id);
  if (@available(macOS 10.14, *)) {
    if (!native_->legacy) {
      UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
      [center removePendingNotificationRequestsWithIdentifiers:@[ identifier ]];
      [center removeDeliveredNotificationsWithIdentifiers:@[ identifier ]];
      native_->removing = true;
      return;
    }
  }
  remove_legacy(identifier);
}

void Notifications::clicked(const std::string& identifier) {
  const auto id = notification_id(native_->run, identifier);
  if (id && native_->shown.contains(*id)) shell_.notification_clicked(*id);
}

}  // namespace qor::shell::cocoa
