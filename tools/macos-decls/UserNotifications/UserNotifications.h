// UserNotifications as the backend uses it, written from Apple's documentation pages (A/ =
// https://developer.apple.com/documentation/). Not an SDK header: see ../README.md. The whole
// framework is macOS 10.14+: the backend links it weakly and calls it behind @available only.
#pragma once

#import <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

// A/usernotifications/unauthorizationoptions (10.14); the value is a placeholder.
typedef NS_OPTIONS(NSUInteger, UNAuthorizationOptions) {
  UNAuthorizationOptionAlert API_AVAILABLE(macos(10.14)) = 1 << 2,  // …/alert
};

// A/usernotifications/unnotificationpresentationoptions (10.14); the values are placeholders.
typedef NS_OPTIONS(NSUInteger, UNNotificationPresentationOptions) {
  // …/unnotificationpresentationoptions/alert (10.14, deprecated in 11.0)
  UNNotificationPresentationOptionAlert API_DEPRECATED("banner and list",
                                                       macos(10.14, 11.0)) = 1 << 2,
  // …/unnotificationpresentationoptions/list, …/banner (11.0)
  UNNotificationPresentationOptionList API_AVAILABLE(macos(11.0)) = 1 << 3,
  UNNotificationPresentationOptionBanner API_AVAILABLE(macos(11.0)) = 1 << 4,
};

// A/usernotifications/unnotificationcontent (10.14)
API_AVAILABLE(macos(10.14))
@interface UNNotificationContent : NSObject <NSCopying>
@property(readonly, copy) NSString* title;  // …/unnotificationcontent/title
@property(readonly, copy) NSString* body;   // …/unnotificationcontent/body
@end

// A/usernotifications/unmutablenotificationcontent (10.14)
API_AVAILABLE(macos(10.14))
@interface UNMutableNotificationContent : UNNotificationContent
@property(copy) NSString* title;  // …/unmutablenotificationcontent/title
@property(copy) NSString* body;   // …/unmutablenotificationcontent/body
@end

// A/usernotifications/unnotificationtrigger (10.14): only ever nil here, for "deliver now".
API_AVAILABLE(macos(10.14))
@interface UNNotificationTrigger : NSObject <NSCopying>
@end

// A/usernotifications/unnotificationrequest (10.14)
API_AVAILABLE(macos(10.14))
@interface UNNotificationRequest : NSObject <NSCopying>
// …/unnotificationrequest/init(identifier:content:trigger:): a nil trigger delivers at once.
+ (instancetype)requestWithIdentifier:(NSString*)identifier
                              content:(UNNotificationContent*)content
                              trigger:(nullable UNNotificationTrigger*)trigger;
@property(readonly, copy) NSString* identifier;  // …/unnotificationrequest/identifier
@end

// A/usernotifications/unnotification (10.14)
API_AVAILABLE(macos(10.14))
@interface UNNotification : NSObject <NSCopying>
@property(readonly, copy) UNNotificationRequest* request;  // …/unnotification/request
@end

// A/usernotifications/unnotificationresponse (10.14)
API_AVAILABLE(macos(10.14))
@interface UNNotificationResponse : NSObject <NSCopying>
@property(readonly, copy) UNNotification* notification;  // …/unnotificationresponse/notification
// …/unnotificationresponse/actionidentifier
@property(readonly, copy) NSString* actionIdentifier;
@end

// A/usernotifications/unnotificationdefaultactionidentifier (10.14): the person clicked it.
FOUNDATION_EXPORT NSString* const UNNotificationDefaultActionIdentifier API_AVAILABLE(macos(10.14));

@class UNUserNotificationCenter;

// A/usernotifications/unusernotificationcenterdelegate (10.14)
API_AVAILABLE(macos(10.14))
@protocol UNUserNotificationCenterDelegate <NSObject>
@optional
// …/unusernotificationcenterdelegate/usernotificationcenter(_:willpresent:withcompletionhandler:)
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:
             (void (^)(UNNotificationPresentationOptions options))completionHandler;
// …/unusernotificationcenterdelegate/usernotificationcenter(_:didreceive:withcompletionhandler:)
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler;
@end

// A/usernotifications/unusernotificationcenter (10.14)
API_AVAILABLE(macos(10.14))
@interface UNUserNotificationCenter : NSObject
// …/unusernotificationcenter/current()
+ (UNUserNotificationCenter*)currentNotificationCenter;
// …/unusernotificationcenter/delegate
@property(nullable, weak) id<UNUserNotificationCenterDelegate> delegate;
// …/unusernotificationcenter/requestauthorization(options:completionhandler:): the block may run
// on a background thread.
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError* _Nullable error))completionHandler;
// …/unusernotificationcenter/add(_:withcompletionhandler:): the block may run on a background
// thread.
- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(nullable void (^)(NSError* _Nullable error))completionHandler;
// …/unusernotificationcenter/removependingnotificationrequests(withidentifiers:)
- (void)removePendingNotificationRequestsWithIdentifiers:(NSArray<NSString*>*)identifiers;
// …/unusernotificationcenter/removedeliverednotifications(withidentifiers:): runs on a thread of
// the system's.
- (void)removeDeliveredNotificationsWithIdentifiers:(NSArray<NSString*>*)identifiers;
// …/unusernotificationcenter/getdeliverednotifications(completionhandler:): the block may run on
// a background thread.
- (void)getDeliveredNotificationsWithCompletionHandler:
    (void (^)(NSArray<UNNotification*>* notifications))completionHandler;
@end

#pragma clang assume_nonnull end
