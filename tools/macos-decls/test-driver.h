// What only the test-only page driver (src/shell/cocoa/test_driver.mm) uses, written from Apple's
// documentation pages like the framework files beside it (A/ =
// https://developer.apple.com/documentation/). tools/check-macos adds it to the test build's
// compile; the classes are the framework files' own, extended here by categories.
#pragma once

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#pragma clang assume_nonnull begin

// Declares the slice of Foundation, AppKit and WebKit needed to feed synthetic input to an
// application and capture what it shows. For input, a view point is converted to window
// coordinates, built into an NSEvent with a window number and an uptime timestamp, and handed to
// sendEvent:. For capture, a web view snapshot goes from NSImage through TIFF data and
// NSBitmapImageRep to PNG data that can be written to disk. Apart from the constants nothing is
// defined here: calls reach the frameworks by selector at run time, so a misspelt selector would
// compile and then fail when sent.
@class NSGraphicsContext, NSBitmapImageRep;

// One UTF-16 code unit, not a whole character: U+1F600 takes two, 0xD83D and 0xDE00, and counts as
// 2 in every length and index below.
typedef unsigned short unichar;  // A/foundation/unichar

// A/foundation/nsmakepoint(_:_:), A/foundation/nsmaxy(_:)
FOUNDATION_EXPORT NSPoint NSMakePoint(CGFloat x, CGFloat y) API_AVAILABLE(macos(10.0));
// The origin's y plus the height, so y 20 and height 100 give 120; that is the top edge only where
// y grows upwards.
FOUNDATION_EXPORT CGFloat NSMaxY(NSRect aRect) API_AVAILABLE(macos(10.0));

// A/appkit/nsevent/eventtype: the raw values the pages give (keyDown 10, keyUp 11,
// leftMouseDown 1, leftMouseUp 2); the names are 10.12's.
static const NSEventType NSEventTypeLeftMouseDown API_AVAILABLE(macos(10.12)) = (NSEventType)1;
// A click takes a down event and then this one; a control that tracks the mouse acts on the
// release.
static const NSEventType NSEventTypeLeftMouseUp API_AVAILABLE(macos(10.12)) = (NSEventType)2;
static const NSEventType NSEventTypeKeyDown API_AVAILABLE(macos(10.12)) = (NSEventType)10;
static const NSEventType NSEventTypeKeyUp API_AVAILABLE(macos(10.12)) = (NSEventType)11;

// A/appkit/nsbitmapimagerep/filetype/png (10.12)
typedef NS_ENUM(NSUInteger, NSBitmapImageFileType) {
  // The number itself is what reaches AppKit in representationUsingType:properties:, so it has to
  // equal the framework's value.
  NSBitmapImageFileTypePNG API_AVAILABLE(macos(10.12)) = 4,
};

// A/appkit/nsfunctionkey: the characters of the keys that type none, from the page's table.
enum : unichar {
  // These lie in Unicode's private use area, so no typed text collides with them. An arrow key
  // event carries one as a string of length 1, which stringWithCharacters:length: can build from a
  // single unichar.
  NSUpArrowFunctionKey = 0xF700,
  NSDownArrowFunctionKey = 0xF701,
  NSLeftArrowFunctionKey = 0xF702,
  NSRightArrowFunctionKey = 0xF703,
};

// characterAtIndex: raises an exception when the index reaches the length, so an empty string has
// no valid index. stringWithCharacters:length: takes its size from the length alone and needs no
// terminating zero.
@interface NSString (QorTestDriver)
// A/foundation/nsstring/character(at:) (characterAtIndex:)
- (unichar)characterAtIndex:(NSUInteger)index;
// A/foundation/nsstring/init(characters:length:) (stringWithCharacters:length:)
+ (instancetype)stringWithCharacters:(const unichar*)characters length:(NSUInteger)length;
@end

@interface NSArray <ObjectType>(QorTestDriver)
// A/foundation/nsarray/init(object:) (arrayWithObject:)
+ (instancetype)arrayWithObject:(ObjectType)anObject;
@end

@interface NSNumber (QorTestDriver)
// A/foundation/nsnumber/init(value:)-6c4ts (numberWithDouble:)
+ (NSNumber*)numberWithDouble:(double)value;
@end

@interface NSData (QorTestDriver)
// A/foundation/nsdata/write(tofile:atomically:)
- (BOOL)writeToFile:(NSString*)path atomically:(BOOL)useAuxiliaryFile;
// With atomically set to YES the data goes to a temporary file that is then renamed, so a process
// waiting for the file never reads half of it. NO as the result means that nothing usable was
// written.
@end

// A/foundation/nsprocessinfo
API_AVAILABLE(macos(10.0))
@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;  // …/nsprocessinfo/processinfo
// A/foundation/processinfo/systemuptime (10.6)
@property(readonly) NSTimeInterval systemUptime API_AVAILABLE(macos(10.6));
// systemUptime counts seconds since startup, the same clock as event timestamps; a wall-clock time
// there would be far out of range.
@end

// A/foundation/jsonserialization/writingoptions
typedef NS_OPTIONS(NSUInteger, NSJSONWritingOptions) {
  // A bit mask; passing 0 gives compact output without line breaks.
  NSJSONWritingPrettyPrinted = 1 << 0,  // …/writingoptions/prettyprinted
};

// A/foundation/jsonserialization (10.7)
API_AVAILABLE(macos(10.7))
@interface NSJSONSerialization : NSObject
// A/foundation/jsonserialization/isvalidjsonobject(_:)
+ (BOOL)isValidJSONObject:(id)obj;
// A/foundation/jsonserialization/data(withjsonobject:options:)
+ (nullable NSData*)dataWithJSONObject:(id)obj
                               options:(NSJSONWritingOptions)opt
                                 error:(NSError* _Nullable* _Nullable)error;
// Call isValidJSONObject: first: an object that cannot be JSON, such as one holding a NaN or a
// non-string key, makes dataWithJSONObject: raise an exception instead of filling in error.
@end

@interface NSApplication (QorTestDriver)
@property(readonly, copy) NSArray<NSWindow*>* windows;    // A/appkit/nsapplication/windows
// Nil while no window of the application has keyboard focus, for instance when another application
// is in front.
@property(nullable, readonly, weak) NSWindow* keyWindow;  // A/appkit/nsapplication/keywindow
@property(readonly, getter=isActive) BOOL active;         // A/appkit/nsapplication/isactive
- (void)sendEvent:(NSEvent*)event;                        // A/appkit/nsapplication/sendevent(_:)
// sendEvent: dispatches within the call instead of queueing, so handlers have run by the time it
// returns.
@end

@interface NSWindow (QorTestDriver)
@property(readonly) NSInteger windowNumber;                    // A/appkit/nswindow/windownumber
// Nil when the window is entirely off screen.
@property(nullable, readonly, strong) NSScreen* screen;        // A/appkit/nswindow/screen
// Stays YES for a window that is fully covered by others.
@property(readonly, getter=isVisible) BOOL visible;            // A/appkit/nswindow/isvisible
@end

@interface NSScreen (QorTestDriver)
@property(class, nullable, readonly, strong) NSScreen* mainScreen;  // A/appkit/nsscreen/main
// The screen with the focused window, which need not be the one with the menu bar.
@end

@interface NSView (QorTestDriver)
@property(nullable, readonly, weak) NSView* superview;  // A/appkit/nsview/superview
// A/appkit/nsview/convert(_:to:)-5izwn (convertPoint:toView:)
- (NSPoint)convertPoint:(NSPoint)point toView:(nullable NSView*)view;
// A nil view means window coordinates, which the event constructors expect as location. In a
// flipped view 100 high at window origin (10, 20), the point (5, 30) becomes (15, 90), since 20 +
// 100 - 30 = 90.
@end

@interface NSEvent (QorTestDriver)
// A/appkit/nsevent/keyevent(with:location:modifierflags:timestamp:windownumber:context:characters:charactersignoringmodifiers:isarepeat:keycode:)
+ (nullable NSEvent*)keyEventWithType:(NSEventType)type
                             location:(NSPoint)location
                        modifierFlags:(NSEventModifierFlags)flags
                            timestamp:(NSTimeInterval)time
                         windowNumber:(NSInteger)wNum
                              context:(nullable NSGraphicsContext*)unusedPassNil
                           characters:(NSString*)keys
          charactersIgnoringModifiers:(NSString*)ukeys
                            isARepeat:(BOOL)flag
                              keyCode:(unsigned short)code;
// A/appkit/nsevent/mouseevent(with:location:modifierflags:timestamp:windownumber:context:eventnumber:clickcount:pressure:)
+ (nullable NSEvent*)mouseEventWithType:(NSEventType)type
                               location:(NSPoint)location
                          modifierFlags:(NSEventModifierFlags)flags
                              timestamp:(NSTimeInterval)time
                           windowNumber:(NSInteger)wNum
                                context:(nullable NSGraphicsContext*)unusedPassNil
                            eventNumber:(NSInteger)eNum
                             clickCount:(NSInteger)cNum
                               pressure:(float)pressure;
// Control-A shows how the two key strings differ: characters is U+0001,
// charactersIgnoringModifiers is "a". Shift still counts in the latter.
@end

@interface NSImage (QorTestDriver)
@property(nullable, readonly, copy) NSData* TIFFRepresentation;  // …/nsimage/tiffrepresentation
@end

// A/appkit/nsbitmapimagerep
API_AVAILABLE(macos(10.0))
@interface NSBitmapImageRep : NSObject
// A/appkit/nsbitmapimagerep/init(data:) (imageRepWithData:)
+ (nullable instancetype)imageRepWithData:(NSData*)data;
// A/appkit/nsbitmapimagerep/representation(using:properties:)
- (nullable NSData*)representationUsingType:(NSBitmapImageFileType)storageType
                                 properties:(NSDictionary<NSString*, id>*)properties;
// properties may not be nil, but an empty dictionary will do. Messages to nil return nil or NO, so
// a failed conversion surfaces as NO from the final write.
@end

// A/webkit/wksnapshotconfiguration (10.13)
API_AVAILABLE(macos(10.13))
@interface WKSnapshotConfiguration : NSObject <NSCopying>
// A/webkit/wksnapshotconfiguration/snapshotwidth (10.13)
@property(nullable, copy) NSNumber* snapshotWidth;
// Measured in points, with the height following in proportion: 400 for an 800 by 600 view gives
// 400 by 300, and twice as many pixels each way on a 2x display.
@end

@interface WKContentWorld (QorTestDriver)
// A/webkit/wkcontentworld/page (11.0)
@property(class, readonly, strong) WKContentWorld* pageWorld API_AVAILABLE(macos(11.0));
// Script run in this world shares the page's own global variables.
@end

@interface WKWebsiteDataStore (QorTestDriver)
// A/webkit/wkwebsitedatastore/nonpersistent() (10.11)
+ (WKWebsiteDataStore*)nonPersistentDataStore API_AVAILABLE(macos(10.11));
// Each call makes a new in-memory store, so views that should share cookies must be given the same
// object.
@end

@interface WKWebView (QorTestDriver)
// A/webkit/wkwebview/takesnapshot(with:completionhandler:) (10.13)
- (void)takeSnapshotWithConfiguration:(nullable WKSnapshotConfiguration*)snapshotConfiguration
                    completionHandler:(void (^)(NSImage* _Nullable snapshotImage,
                                                NSError* _Nullable error))completionHandler
    API_AVAILABLE(macos(10.13));
// A/webkit/wkwebview/callasyncjavascript(_:arguments:in:in:completionhandler:) (11.0)
- (void)callAsyncJavaScript:(NSString*)functionBody
                  arguments:(nullable NSDictionary<NSString*, id>*)arguments
                    inFrame:(nullable WKFrameInfo*)frame
             inContentWorld:(WKContentWorld*)contentWorld
          completionHandler:(void (^_Nullable)(_Nullable id, NSError* _Nullable error))handler
    API_AVAILABLE(macos(11.0));
// functionBody is the inside of a function: without a return statement the handler gets no value,
// and a returned promise is awaited first. Both handlers arrive on the main thread, so its run
// loop must keep turning while a caller waits.
@end

#pragma clang assume_nonnull end
