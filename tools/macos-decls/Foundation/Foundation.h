// Foundation as the backend uses it, written from Apple's documentation pages (A/ =
// https://developer.apple.com/documentation/). Not an SDK header: see ../README.md.
#pragma once

#include <objc/NSObjCRuntime.h>
#include <objc/NSObject.h>
#include <os/availability.h>
#include <stddef.h>
#include <stdint.h>

#include <dispatch/dispatch.h>

// A/objectivec/ns_enum, A/objectivec/ns_options: enums with a fixed underlying type. In C++ an
// options type is the integer type itself, so that options combine with | as in C.
#define NS_ENUM(type, name) \
  enum name : type name;    \
  enum name : type
// Used after typedef, this yields two declarations: a typedef of the integer type, then an unnamed
// enum whose constants have the same underlying type. An enum type would refuse the integer that |
// produces in C++, while the plain integer alias takes it without a cast. The price is that the
// compiler also accepts an unrelated number where an options value is expected.
#define NS_OPTIONS(type, name) \
  type name;                   \
  enum : type
// Without braces, extern "C" does two jobs. It turns off C++ name mangling, so the symbol matches
// the one the framework exports, and it makes a variable line a declaration and not a definition,
// which is why the constants below need no initializer. C has no such syntax, so the header can be
// included from C++ and Objective-C++ alone.
#define FOUNDATION_EXPORT extern "C"

// A/corefoundation/cgfloat (64-bit: double), A/corefoundation/cgpoint, cgsize, cgrect.
typedef double CGFloat;
// Passed by value to and from the frameworks, so field order and types are part of the binary
// interface: two doubles, x at byte 0 and y at byte 8.
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
// Same memory layout as CGPoint but a distinct type, so the compiler rejects a size given where a
// point is wanted.
struct CGSize {
  CGFloat width;
  CGFloat height;
};
// Holds an origin and an extent, not two corners. With origin (10, 20) and size 300 by 200, the
// far edges are at x = 310 and y = 220. It takes 32 bytes, the origin first; swapping the two
// members would break each call that passes a rectangle.
struct CGRect {
  CGPoint origin;
  CGSize size;
};
// In C++ a struct's name is already a type name, and a typedef of a type to itself is legal and
// changes nothing.
typedef CGPoint CGPoint;
typedef CGSize CGSize;
typedef CGRect CGRect;
// A/foundation/nspoint, nssize, nsrect: the Core Graphics types under other names.
typedef CGPoint NSPoint;
// An alias, not a new type: NSSize and CGSize values mix without conversion, and two C++ overloads
// that differ in this alone would be the same function declared twice.
typedef CGSize NSSize;
typedef CGRect NSRect;
// A/foundation/nsmakerect(_:_:_:_:), A/foundation/nsmakesize(_:_:)
FOUNDATION_EXPORT NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h)
    API_AVAILABLE(macos(10.0));
// Width comes first. Both arguments are plain doubles, so swapping them compiles without a
// warning.
FOUNDATION_EXPORT NSSize NSMakeSize(CGFloat w, CGFloat h) API_AVAILABLE(macos(10.0));
// A/foundation/nszerorect, A/foundation/nszeropoint
FOUNDATION_EXPORT const NSRect NSZeroRect API_AVAILABLE(macos(10.0));
// The value lives in the framework and is bound at link or load time, so it can't be used where
// C++ demands a constant expression.
FOUNDATION_EXPORT const NSPoint NSZeroPoint API_AVAILABLE(macos(10.0));

// A/foundation/timeinterval
typedef double NSTimeInterval;

// Lets the interfaces below name one another as pointer types before they are defined, as NSString
// does with NSData. Sending a message needs the full @interface. The generic classes must list
// their type parameters here too, in the same number as in their definitions.
@class NSString, NSData, NSURL, NSArray<ObjectType>, NSDictionary<KeyType, ObjectType>, NSError;

// A/foundation/nscopying
API_AVAILABLE(macos(10.0))
@protocol NSCopying
- (id)copyWithZone:(struct _NSZone*)zone;  // A/foundation/nscopying/copy(with:)
// A property marked copy sends copy to the new value, which ends up in this method. By the Cocoa
// naming rule the result belongs to the caller, which ARC takes into account from the method's
// name. An immutable class may return itself retained.
@end

// A/foundation/nsfastenumeration: what for…in needs.
typedef struct {
  // Zero on the first call, because the loop clears the structure before it starts. The collection
  // must store a nonzero value here, and can use it to remember its position between calls.
  unsigned long state;
  // Points to the current batch, either in the caller's buffer or in the collection's own storage.
  // The entries are not retained, so the collection has to keep the objects alive while the loop
  // reads them.
  id __unsafe_unretained* itemsPtr;
  // The loop remembers the value found here and compares it again as it goes on; a difference
  // raises an exception for a collection changed while enumerated. It must therefore point to
  // readable memory whenever a batch is returned.
  unsigned long* mutationsPtr;
  // Scratch space for the collection, which the loop leaves alone. It must stay even if unused,
  // because the compiler and the framework both rely on the structure's size and layout.
  unsigned long extra[5];
} NSFastEnumerationState;  // A/foundation/nsfastenumerationstate

// A for…in loop sends this message again and again until it returns 0. If a collection copies into
// a 16-slot buffer, 20 elements arrive as 16, then 4, and a third call returns 0.
API_AVAILABLE(macos(10.5))
@protocol NSFastEnumeration
// A/foundation/nsfastenumeration/countbyenumerating(with:objects:count:)
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained[])buffer
                                    count:(NSUInteger)len;
// The count limits what may be written to the buffer. A collection that points itemsPtr at its own
// storage may return more than that in a single batch.
@end

// A/foundation/nsstring
typedef NSUInteger NSStringEncoding;  // A/foundation/nsstringencoding
// The enum has NSStringEncoding as its underlying type, so the constant has the width that the
// methods' encoding parameter expects.
enum : NSStringEncoding {
  // Passed to the framework as a bare number, so it has to equal the framework's own value; it is
  // not a position in this list.
  NSUTF8StringEncoding = 4,  // A/foundation/nsutf8stringencoding
};

// The length property counts UTF-16 units, while initWithBytes:length:encoding: takes a count of
// bytes. An é stored as one unit has length 1 but fills 2 bytes of UTF-8; an emoji beyond the
// 16-bit range has length 2 and fills 4 bytes. The initializer returns nil when the bytes are not
// valid in the given encoding.
API_AVAILABLE(macos(10.0))
@interface NSString : NSObject <NSCopying>
@property(readonly) NSUInteger length;  // A/foundation/nsstring/length
// A/foundation/nsstring/uppercased (uppercaseString)
@property(readonly, copy) NSString* uppercaseString;
// A/foundation/nsstring/lowercased (lowercaseString)
@property(readonly, copy) NSString* lowercaseString;
// A/foundation/nsstring/isequal(to:) (isEqualToString:)
- (BOOL)isEqualToString:(NSString*)aString;
// A/foundation/nsstring/init(bytes:length:encoding:)
- (instancetype)initWithBytes:(const void*)bytes
                       length:(NSUInteger)len
                     encoding:(NSStringEncoding)encoding;
// A/foundation/nsstring/data(using:) (dataUsingEncoding:)
- (NSData*)dataUsingEncoding:(NSStringEncoding)encoding;
// A/foundation/nsstring/init(utf8string:): what a boxed C string (@(text)) calls.
+ (instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
// A/foundation/nsstring/1497275-stringwithformat
+ (instancetype)stringWithFormat:(NSString*)format, ... __attribute__((format(__NSString__, 1, 2)));
// A/foundation/nsstring/appendingpathcomponent(_:)
- (NSString*)stringByAppendingPathComponent:(NSString*)str;
// The format attribute on stringWithFormat: has the compiler check the arguments against a literal
// format, so text from elsewhere belongs in an argument to %@ and not in the format itself.
// stringByAppendingPathComponent: adds the separator where it is needed: "/tmp" and "a.txt" give
// "/tmp/a.txt".
@end

// A/foundation/nsdata
API_AVAILABLE(macos(10.0))
@interface NSData : NSObject <NSCopying>
@property(readonly) const void* bytes;  // A/foundation/nsdata/bytes
// Counts bytes, and is needed with each use of the bytes pointer, as the content has no
// terminating zero. That pointer is valid no longer than the data object lives.
@property(readonly) NSUInteger length;  // A/foundation/nsdata/length
// A/foundation/nsdata/init(bytes:length:) (dataWithBytes:length:)
+ (instancetype)dataWithBytes:(const void*)bytes length:(NSUInteger)length;
// dataWithBytes:length: copies the input, so the caller may free or reuse its buffer afterwards.
@end

// A/foundation/nsnumber
API_AVAILABLE(macos(10.0))
@interface NSNumber : NSObject <NSCopying>
@property(readonly) double doubleValue;  // A/foundation/nsnumber/doublevalue
// YES for a nonzero number, not just for 1.
@property(readonly) BOOL boolValue;      // A/foundation/nsnumber/boolvalue
// The class declares getters alone. A literal such as @1 makes clang look for numberWithInt:, so
// with this interface numbers can be read from the frameworks but not written as literals.
@end

// A/foundation/nsarray
API_AVAILABLE(macos(10.0))
@interface NSArray<__covariant ObjectType> : NSObject <NSCopying, NSFastEnumeration>
// A/foundation/nsarray/firstobject (10.6)
@property(nullable, readonly) ObjectType firstObject API_AVAILABLE(macos(10.6));
// A/foundation/nsarray/init(objects:count:): what a literal @[…] calls.
+ (instancetype)arrayWithObjects:(const ObjectType _Nonnull[])objects count:(NSUInteger)cnt;
// Valid indexes run from 0 to count - 1.
@property(readonly) NSUInteger count;  // A/foundation/nsarray/count
// A/foundation/nsarray/objectatindexedsubscript(_:): array[i] (10.8)
- (ObjectType)objectAtIndexedSubscript:(NSUInteger)idx API_AVAILABLE(macos(10.8));
// An index at or past the end raises an exception, while firstObject returns nil for an empty
// array; the latter needs no check of count. A nil element in a literal raises as well, so
// optional values must be tested before they are put in one.
@end

// A/foundation/nsdictionary
API_AVAILABLE(macos(10.0))
@interface NSDictionary<__covariant KeyType, __covariant ObjectType>
    : NSObject <NSCopying, NSFastEnumeration>
// A/foundation/nsdictionary/objectforkeyedsubscript(_:): dict[key] (10.8)
- (nullable ObjectType)objectForKeyedSubscript:(KeyType)key API_AVAILABLE(macos(10.8));
// A/foundation/nsdictionary/init(objects:forkeys:count:): what a literal @{…} calls.
+ (instancetype)dictionaryWithObjects:(const ObjectType _Nonnull[])objects
                              forKeys:(const KeyType<NSCopying> _Nonnull[])keys
                                count:(NSUInteger)cnt;
// A missing key gives nil and no exception. Keys are copied on insertion, hence their NSCopying
// bound; a nil key or value in a literal raises. A for…in loop over a dictionary yields its keys,
// not its values.
@end

// A/foundation/nserror
API_AVAILABLE(macos(10.0))
@interface NSError : NSObject <NSCopying>
@property(readonly, copy) NSString* domain;                       // A/foundation/nserror/domain
// Numbers are unique within one domain only, so compare the domain as well.
@property(readonly) NSInteger code;                               // A/foundation/nserror/code
// Values are typed id and depend on the domain; check the class of an entry before using it.
@property(readonly, copy) NSDictionary<NSString*, id>* userInfo;  // A/foundation/nserror/userinfo
// A/foundation/nserror/localizeddescription
@property(readonly, copy) NSString* localizedDescription;
// localizedDescription is text for people and follows the user's language, so decisions belong on
// domain and code.
@end

// A/foundation/nsurlerrorfailingurlstringerrorkey (10.6)
FOUNDATION_EXPORT NSString* const NSURLErrorFailingURLStringErrorKey API_AVAILABLE(macos(10.6));

// A/foundation/nsnotification
API_AVAILABLE(macos(10.0))
@interface NSNotification : NSObject <NSCopying>
@end

// A/foundation/nsurl
API_AVAILABLE(macos(10.0))
@interface NSURL : NSObject <NSCopying>
+ (nullable instancetype)URLWithString:(NSString*)URLString;  // A/foundation/nsurl/init(string:)
+ (NSURL*)fileURLWithPath:(NSString*)path;  // A/foundation/nsurl/init(fileurlwithpath:)
@property(nullable, readonly, copy) NSString* absoluteString;  // A/foundation/nsurl/absolutestring
// Percent escapes are decoded here, unlike in absoluteString: for a file URL whose path is written
// /tmp/a%20b this gives "/tmp/a b".
@property(nullable, readonly, copy) NSString* path;            // A/foundation/nsurl/path
// Comes without the colon, and is nil for a relative URL. Schemes are case-insensitive by the URL
// standard, so compare them without regard to case.
@property(nullable, readonly, copy) NSString* scheme;          // A/foundation/nsurl/scheme
// URLWithString: expects text already in URL form and returns nil if it can't be parsed.
// fileURLWithPath: expects a plain path and does the escaping itself, so an escaped path given to
// it would be escaped twice.
@end

// A/foundation/nsurlrequest
API_AVAILABLE(macos(10.2))
@interface NSURLRequest : NSObject <NSCopying>
+ (instancetype)requestWithURL:(NSURL*)URL;      // A/foundation/nsurlrequest/init(url:)
@property(nullable, readonly, copy) NSURL* URL;  // A/foundation/nsurlrequest/url
@end

// A/foundation/urlresponse (NSURLResponse)
API_AVAILABLE(macos(10.2))
@interface NSURLResponse : NSObject <NSCopying>
@property(nullable, readonly, copy) NSURL* URL;  // A/foundation/urlresponse/url
// A/foundation/urlresponse/suggestedfilename
@property(nullable, readonly, copy) NSString* suggestedFilename;
// suggestedFilename is worked out from the response, for instance its headers or URL. It is
// nullable, so a caller needs a name of its own to fall back on.
@end

// A/foundation/httpurlresponse (NSHTTPURLResponse)
API_AVAILABLE(macos(10.2))
@interface NSHTTPURLResponse : NSURLResponse
// A/foundation/httpurlresponse/init(url:statuscode:httpversion:headerfields:) (10.7)
- (nullable instancetype)initWithURL:(NSURL*)url
                          statusCode:(NSInteger)statusCode
                         HTTPVersion:(nullable NSString*)HTTPVersion
                        headerFields:(nullable NSDictionary<NSString*, NSString*>*)headerFields
    API_AVAILABLE(macos(10.7));
// Declared on this subclass alone. A response held as NSURLResponse must be checked for its class
// first, as a load that didn't use HTTP has no status.
@property(readonly) NSInteger statusCode;  // A/foundation/httpurlresponse/statuscode
// Without type arguments, so values come back as id and need a class check or a cast.
@property(readonly, copy)
    NSDictionary* allHeaderFields;  // A/foundation/httpurlresponse/allheaderfields
@end

// A/foundation/httpcookie (NSHTTPCookie), A/foundation/httpcookiestorage (NSHTTPCookieStorage)
API_AVAILABLE(macos(10.2))
@interface NSHTTPCookie : NSObject
@end

API_AVAILABLE(macos(10.2))
@interface NSHTTPCookieStorage : NSObject
- (void)setCookie:(NSHTTPCookie*)cookie;  // A/foundation/httpcookiestorage/setcookie(_:)
// NSHTTPCookie declares no members here: cookies are taken from one store, such as WebKit's, and
// handed to setCookie: unread. A cookie with the same name, domain and path is replaced.
@end

// A/foundation/urlsessionconfiguration (NSURLSessionConfiguration, 10.9)
API_AVAILABLE(macos(10.9))
@interface NSURLSessionConfiguration : NSObject <NSCopying>
// A/foundation/urlsessionconfiguration/ephemeral
@property(class, readonly, strong) NSURLSessionConfiguration* ephemeralSessionConfiguration;
// A/foundation/urlsessionconfiguration/httpcookiestorage
@property(nullable, retain) NSHTTPCookieStorage* HTTPCookieStorage;
// A session copies its configuration when it is created, so the cookie storage must be filled in
// before that. Ephemeral configurations keep cookies and caches in memory and write none to disk.
@end

// A/foundation/nskeyvalueobservingoptions (10.0)
typedef NS_OPTIONS(NSUInteger, NSKeyValueObservingOptions) {
  // Each option is one bit, so they add up without clashing: New | Initial is 0x01 | 0x04 = 0x05.
  // With Initial the observer is called once before addObserver returns, so whatever its callback
  // uses must be set up by then.
  NSKeyValueObservingOptionNew = 0x01,
  NSKeyValueObservingOptionOld = 0x02,
  NSKeyValueObservingOptionInitial = 0x04,
  NSKeyValueObservingOptionPrior = 0x08,
};
typedef NSString* NSKeyValueChangeKey;  // A/foundation/nskeyvaluechangekey

// Key-value observing (10.0):
// A/objectivec/nsobject-swift.class/addobserver(_:forkeypath:options:context:),
// removeobserver(_:forkeypath:), observevalue(forkeypath:of:change:context:)
@interface NSObject (NSKeyValueObserverRegistration)
- (void)addObserver:(NSObject*)observer
         forKeyPath:(NSString*)keyPath
            options:(NSKeyValueObservingOptions)options
            context:(nullable void*)context;
- (void)removeObserver:(NSObject*)observer forKeyPath:(NSString*)keyPath;
// Calls must be paired: the observer is not retained, and removing one that isn't registered
// raises an exception. The context pointer is handed back untouched, so the address of a static
// variable can tell a class's own registrations from those of its superclass.
@end

@interface NSObject (NSKeyValueObserving)
- (void)observeValueForKeyPath:(nullable NSString*)keyPath
                      ofObject:(nullable id)object
                        change:(nullable NSDictionary<NSKeyValueChangeKey, id>*)change
                       context:(nullable void*)context;
// Runs synchronously on the thread that changed the property, which need not be the main one. A
// change that the override doesn't recognize goes to super; NSObject's own version raises an
// exception.
@end

// A/foundation/progress (NSProgress, 10.9)
API_AVAILABLE(macos(10.9))
@interface NSProgress : NSObject
@property int64_t totalUnitCount;      // A/foundation/progress/totalunitcount
// Divide by totalUnitCount for a fraction: 25 of 100 gives 0.25. Check that the total is above
// zero first, since it may not be known yet.
@property int64_t completedUnitCount;  // A/foundation/progress/completedunitcount
@end

// A/foundation/progressreporting (10.11)
API_AVAILABLE(macos(10.11))
@protocol NSProgressReporting <NSObject>
@property(readonly) NSProgress* progress;  // A/foundation/progressreporting/progress
// WKDownload adopts this protocol, while NSURLSessionTask declares a progress property of its own.
// Both hand out an NSProgress, so the same observing code can serve either.
@end

// A/foundation/urlsessiontask, A/foundation/urlsessiondownloadtask (10.9)
API_AVAILABLE(macos(10.9))
@interface NSURLSessionTask : NSObject <NSCopying>
- (void)resume;  // A/foundation/urlsessiontask/resume()
- (void)cancel;  // A/foundation/urlsessiontask/cancel()
// A/foundation/urlsessiontask/progress
@property(readonly, strong) NSProgress* progress API_AVAILABLE(macos(10.13));
// A task is created suspended and does nothing until resume. After cancel the completion handler
// still runs, with a cancellation error, so cleanup can stay in that one place. The progress
// property needs a later system than the class itself.
@end

API_AVAILABLE(macos(10.9))
@interface NSURLSessionDownloadTask : NSURLSessionTask
@end

// A/foundation/urlsession (NSURLSession, 10.9)
API_AVAILABLE(macos(10.9))
@interface NSURLSession : NSObject
// A/foundation/urlsession/init(configuration:)
+ (NSURLSession*)sessionWithConfiguration:(NSURLSessionConfiguration*)configuration;
// A/foundation/urlsession/downloadtask(with:completionhandler:)-1fxtr
- (NSURLSessionDownloadTask*)downloadTaskWithURL:(NSURL*)url
                               completionHandler:(void (^)(NSURL* _Nullable location,
                                                           NSURLResponse* _Nullable response,
                                                           NSError* _Nullable error))handler;
- (void)finishTasksAndInvalidate;  // A/foundation/urlsession/finishtasksandinvalidate()
// The file at the handler's location is temporary and goes away once the handler returns, so it
// must be moved or opened inside it. The handler runs on the session's own queue, not the main
// thread. An HTTP status such as 404 is not an error: error is nil and the status is in the
// response. finishTasksAndInvalidate lets running tasks end, after which the session can't start
// others.
@end

// A/foundation/timer (NSTimer)
API_AVAILABLE(macos(10.0))
@interface NSTimer : NSObject
// A/foundation/timer/init(timeinterval:repeats:block:) (10.12)
+ (NSTimer*)timerWithTimeInterval:(NSTimeInterval)interval
                          repeats:(BOOL)repeats
                            block:(void (^)(NSTimer* timer))block API_AVAILABLE(macos(10.12));
- (void)invalidate;  // A/foundation/timer/invalidate()
// timerWithTimeInterval: only creates the timer; it fires once it has been added to a run loop,
// which then retains it. invalidate makes the loop let go, must be sent on the thread of that
// loop, and is final: a new timer is needed to start again.
@end

// A/foundation/runloop (NSRunLoop)
typedef NSString* NSRunLoopMode;  // A/foundation/runloop/mode
// A/foundation/runloop/mode/common (NSRunLoopCommonModes, 10.5)
FOUNDATION_EXPORT NSRunLoopMode const NSRunLoopCommonModes API_AVAILABLE(macos(10.5));

API_AVAILABLE(macos(10.0))
@interface NSRunLoop : NSObject
@property(class, readonly, strong) NSRunLoop* mainRunLoop API_AVAILABLE(macos(10.5))
    ;  // A/foundation/runloop/main
- (void)addTimer:(NSTimer*)timer
         forMode:(NSRunLoopMode)mode;  // A/foundation/runloop/add(_:formode:)
// A timer added for NSRunLoopCommonModes keeps firing while the loop is in an event-tracking mode,
// as during menu use or a window resize; one added for the default mode would pause there.
@end

// A/foundation/filemanager (NSFileManager), A/foundation/filemanager/searchpathdirectory,
// A/foundation/filemanager/searchpathdomainmask
typedef NS_ENUM(NSUInteger, NSSearchPathDirectory) {
  // A/foundation/filemanager/searchpathdirectory/applicationsupportdirectory
  NSApplicationSupportDirectory = 14,
  NSDownloadsDirectory =
      15,  // A/foundation/filemanager/searchpathdirectory/downloadsdirectory (10.5)
};
typedef NS_OPTIONS(NSUInteger, NSSearchPathDomainMask) {
  // Limits the lookup to the user's own directories, leaving out the machine-wide ones.
  NSUserDomainMask = 1,  // A/foundation/filemanager/searchpathdomainmask/userdomainmask
};

API_AVAILABLE(macos(10.0))
@interface NSFileManager : NSObject
@property(class, readonly, strong)
    NSFileManager* defaultManager;  // A/foundation/filemanager/default
// A/foundation/filemanager/urls(for:in:) (10.6)
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory
                           inDomains:(NSSearchPathDomainMask)domainMask API_AVAILABLE(macos(10.6));
// A/foundation/filemanager/removeitem(at:) (10.6)
- (BOOL)removeItemAtURL:(NSURL*)URL error:(NSError**)error API_AVAILABLE(macos(10.6));
// A/foundation/filemanager/moveitem(at:to:) (10.6)
- (BOOL)moveItemAtURL:(NSURL*)srcURL
                toURL:(NSURL*)dstURL
                error:(NSError**)error API_AVAILABLE(macos(10.6));
// The BOOL result tells success; read the error only after NO. moveItemAtURL: fails if something
// already exists at the destination and does not replace it. URLsForDirectory: names the places
// without creating them, so a returned directory may be absent.
@end

// A/foundation/nshomedirectory()
FOUNDATION_EXPORT NSString* NSHomeDirectory(void) API_AVAILABLE(macos(10.0));

// A/foundation/bundle (NSBundle)
API_AVAILABLE(macos(10.0))
@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle;  // A/foundation/bundle/main
// A/foundation/bundle/infodictionary
@property(nullable, readonly, copy) NSDictionary<NSString*, id>* infoDictionary;
// A/foundation/bundle/bundleidentifier: nil outside an application bundle.
@property(nullable, readonly, copy) NSString* bundleIdentifier;
// Values in infoDictionary are typed id, and the dictionary itself can be nil, as can the
// identifier. A message to nil returns nil, so a chained lookup ends in nil and doesn't crash.
@end

// A/foundation/nsusernotification (10.8, deprecated in 11.0 for UserNotifications)
API_DEPRECATED("UserNotifications", macos(10.8, 11.0))
@interface NSUserNotification : NSObject <NSCopying>
@property(nullable, copy) NSString* title;            // …/nsusernotification/title
@property(nullable, copy) NSString* informativeText;  // …/nsusernotification/informativetext
// …/nsusernotification/identifier (10.9): one delivered with the same identifier replaces it.
@property(nullable, copy)
    NSString* identifier API_DEPRECATED("UserNotifications", macos(10.9, 11.0));
@end

@class NSUserNotificationCenter;

// A/foundation/nsusernotificationcenterdelegate (the page gives no version)
API_AVAILABLE(macos(10.0))
@protocol NSUserNotificationCenterDelegate <NSObject>
@optional
// …/nsusernotificationcenterdelegate/usernotificationcenter(_:didactivate:) (10.8 to 11.0)
- (void)userNotificationCenter:(NSUserNotificationCenter*)center
       didActivateNotification:(NSUserNotification*)notification
    API_DEPRECATED("UserNotifications", macos(10.8, 11.0));
// …/nsusernotificationcenterdelegate/usernotificationcenter(_:shouldpresent:) (10.8 to 11.0): YES
// shows it even while the application is in front.
- (BOOL)userNotificationCenter:(NSUserNotificationCenter*)center
     shouldPresentNotification:(NSUserNotification*)notification
    API_DEPRECATED("UserNotifications", macos(10.8, 11.0));
// Both methods are optional, so the center asks whether the delegate implements them. Without the
// second one, a notification delivered while the application is in front is not shown on screen.
@end

// A/foundation/nsusernotificationcenter (10.8, deprecated in 11.0 for UserNotifications)
API_DEPRECATED("UserNotifications", macos(10.8, 11.0))
@interface NSUserNotificationCenter : NSObject
// …/nsusernotificationcenter/default
@property(class, readonly, strong) NSUserNotificationCenter* defaultUserNotificationCenter;
// …/nsusernotificationcenter/delegate
@property(nullable, assign) id<NSUserNotificationCenterDelegate> delegate;
// …/nsusernotificationcenter/deliverednotifications
@property(readonly, copy) NSArray<NSUserNotification*>* deliveredNotifications;
- (void)deliverNotification:(NSUserNotification*)notification;  // …/deliver(_:)
// …/removedeliverednotification(_:): one not delivered is left alone.
- (void)removeDeliveredNotification:(NSUserNotification*)notification;
// The delegate property is assign: it is neither retained nor cleared when the object dies, so the
// owner must keep the delegate alive or set the property to nil first. deliveredNotifications is a
// copy, so entries can be removed from the center while looping over it.
@end
