// The pages' notifications on macOS: UNUserNotificationCenter from 10.14 (weakly linked, behind
// @available), NSUserNotificationCenter on 10.13. Written from Apple's documentation; README.md
// beside this file lists the calls and what has not run on a Mac yet.
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include "shell/cocoa/notifications.h"

#include <cstdio>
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
  std::vector<std::pair<std::uint64_t, NativeNotification>> waiting;  // for that answer
  std::set<std::uint64_t> shown;
  id delegate = nil;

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
#pragma clang diagnostic pop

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
    QorLegacyNotifications* delegate = [[QorLegacyNotifications alloc] init];
    delegate.owner = this;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    NSUserNotificationCenter.defaultUserNotificationCenter.delegate = delegate;
#pragma clang diagnostic pop
    native_->delegate = delegate;
  }
}

Notifications::~Notifications() {
  if (!native_->bundled) return;
  // The documents go with the client; so do their notifications.
  const std::vector<NSString*> ids = native_->identifiers();
  if (@available(macOS 10.14, *)) {
    UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
    if (!ids.empty()) {
      NSArray<NSString*>* all = [NSArray arrayWithObjects:ids.data() count:ids.size()];
      [center removePendingNotificationRequestsWithIdentifiers:all];
      [center removeDeliveredNotificationsWithIdentifiers:all];
    }
    ((QorUserNotifications*)native_->delegate).owner = nullptr;
    center.delegate = nil;
  } else {
    for (NSString* identifier : ids) remove_legacy(identifier);
    ((QorLegacyNotifications*)native_->delegate).owner = nullptr;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    NSUserNotificationCenter.defaultUserNotificationCenter.delegate = nil;
#pragma clang diagnostic pop
  }
}

Status Notifications::show(std::uint64_t id, const NativeNotification& notification) {
  // The icon is an address of the page's: the system shows only a file of the client's own.
  if (!native_->bundled) return fail("notifications are shown for the application bundle only");
  native_->shown.insert(id);
  if (@available(macOS 10.14, *)) {
    UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
    QorUserNotifications* delegate = native_->delegate;
    if (!native_->answered) {
      native_->waiting.emplace_back(id, notification);
      if (native_->asked) return {};
      native_->asked = true;
      // Once, before the first notification; the system asks the person the first time only.
      [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                            completionHandler:^(BOOL granted, NSError* error) {
                              (void)error;
                              dispatch_async(dispatch_get_main_queue(), ^{
                                if (delegate.owner) delegate.owner->authorized(granted);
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
               const std::string reason = str(error.localizedDescription);
               dispatch_async(dispatch_get_main_queue(), ^{
                 if (delegate.owner) delegate.owner->failed(id, reason);
               });
             }];
    return {};
  }
  deliver_legacy(native_->identifier(id), notification);
  return {};
}

void Notifications::authorized(bool granted) {
  native_->answered = true;
  if (!granted) log_line("通知未显示（系统设置不允许本客户端的通知）");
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
    UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
    [center removePendingNotificationRequestsWithIdentifiers:@[ identifier ]];
    [center removeDeliveredNotificationsWithIdentifiers:@[ identifier ]];
  } else {
    remove_legacy(identifier);
  }
}

void Notifications::clicked(const std::string& identifier) {
  const auto id = notification_id(native_->run, identifier);
  if (id && native_->shown.contains(*id)) shell_.notification_clicked(*id);
}

}  // namespace qor::shell::cocoa
