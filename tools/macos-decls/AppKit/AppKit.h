// AppKit as the backend uses it, written from Apple's documentation pages (A/ =
// https://developer.apple.com/documentation/). Not an SDK header: see ../README.md. Like the
// real framework's umbrella, it brings Foundation; unlike it, not QuartzCore, so that CALayer
// needs its own import.
#pragma once

#import <Foundation/Foundation.h>

@class NSWindow, NSView, NSMenu, NSImage, NSColor, NSEvent, NSScreen, NSButton, CALayer,
    NSPrintOperation, NSPrintInfo;

// A/appkit/nsresponder
API_AVAILABLE(macos(10.0))
@interface NSResponder : NSObject
@end

// A/appkit/nsapplication/activationpolicy-swift.enum (10.6)
typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy) {
  NSApplicationActivationPolicyRegular = 0,  // …/activationpolicy-swift.enum/regular
} API_AVAILABLE(macos(10.6));

@class NSApplication;

// A/appkit/nsapplication/terminatereply (no version: every macOS)
typedef NS_ENUM(NSUInteger, NSApplicationTerminateReply) {
  NSTerminateCancel = 0,  // …/terminatereply/terminatecancel
  NSTerminateNow = 1,     // …/terminatereply/terminatenow
  NSTerminateLater = 2,   // …/terminatereply/terminatelater
};

// A/appkit/nsapplicationdelegate
API_AVAILABLE(macos(10.0))
@protocol NSApplicationDelegate <NSObject>
@optional
// A/appkit/nsapplicationdelegate/applicationshouldterminateafterlastwindowclosed(_:)
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender;
// A/appkit/nsapplicationdelegate/applicationshouldterminate(_:)
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
// A/appkit/nsapplicationdelegate/applicationwillterminate(_:)
- (void)applicationWillTerminate:(NSNotification*)notification;
@end

// A/appkit/nsapplication
API_AVAILABLE(macos(10.0))
@interface NSApplication : NSResponder
@property(class, readonly, strong) NSApplication* sharedApplication;  // …/nsapplication/shared
@property(nullable, weak) id<NSApplicationDelegate> delegate;         // …/nsapplication/delegate
@property(nullable, strong) NSMenu* mainMenu;                         // …/nsapplication/mainmenu
@property(nullable, strong) NSMenu* servicesMenu;  // …/nsapplication/servicesmenu
@property(nullable, strong) NSMenu* windowsMenu;   // …/nsapplication/windowsmenu
// …/nsapplication/helpmenu (10.6)
@property(nullable, strong) NSMenu* helpMenu API_AVAILABLE(macos(10.6));
// …/nsapplication/applicationiconimage
@property(null_resettable, strong) NSImage* applicationIconImage;
// …/nsapplication/setactivationpolicy(_:) (10.6)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy
    API_AVAILABLE(macos(10.6));
- (void)activateIgnoringOtherApps:(BOOL)flag;  // …/nsapplication/activate(ignoringotherapps:)
- (void)run;                                   // …/nsapplication/run()
- (void)stop:(nullable id)sender;              // …/nsapplication/stop(_:)
- (void)postEvent:(NSEvent*)event atStart:(BOOL)flag;  // …/nsapplication/postevent(_:atstart:)
// A/appkit/nsapplication/reply(toapplicationshouldterminate:)
- (void)replyToApplicationShouldTerminate:(BOOL)shouldTerminate;
// Actions the menu sends.
- (void)orderFrontStandardAboutPanel:(nullable id)sender;  // …/orderfrontstandardaboutpanel(_:)
- (void)hide:(nullable id)sender;                          // …/nsapplication/hide(_:)
- (void)hideOtherApplications:(nullable id)sender;         // …/hideotherapplications(_:)
- (void)unhideAllApplications:(nullable id)sender;         // …/unhideallapplications(_:)
- (void)arrangeInFront:(nullable id)sender;                // …/nsapplication/arrangeinfront(_:)
@end

// A/appkit/nsapp
extern "C" __kindof NSApplication* _Null_unspecified NSApp API_AVAILABLE(macos(10.0));

// A/appkit/nsevent/eventtype (names 10.12), A/appkit/nsevent/modifierflags-swift.struct
typedef NS_ENUM(NSUInteger, NSEventType) {
  NSEventTypeApplicationDefined = 15,  // …/eventtype/applicationdefined (10.12)
};
typedef NS_OPTIONS(NSUInteger, NSEventModifierFlags) {
  NSEventModifierFlagShift = 1 << 17,    // …/modifierflags-swift.struct/shift (10.12)
  NSEventModifierFlagControl = 1 << 18,  // …/modifierflags-swift.struct/control (10.12)
  NSEventModifierFlagOption = 1 << 19,   // …/modifierflags-swift.struct/option (10.12)
  NSEventModifierFlagCommand = 1 << 20,  // …/modifierflags-swift.struct/command (10.12)
};
// A/appkit/nsevent/eventtypemask (names 10.12). The pages give no integer type or values: ours
// is 64 bits wide, the value a placeholder.
typedef NS_OPTIONS(unsigned long long, NSEventMask) {
  NSEventMaskOtherMouseDown = 1ULL << 25,  // …/eventtypemask/othermousedown
  NSEventMaskKeyDown = 1ULL << 10,         // …/eventtypemask/keydown
};

// A/appkit/nsgraphicscontext (NSGraphicsContext), referred to by NSEvent only.
@class NSGraphicsContext;

// A/appkit/nsevent
API_AVAILABLE(macos(10.0))
@interface NSEvent : NSObject <NSCopying>
// A/appkit/nsevent/otherevent(with:location:modifierflags:timestamp:windownumber:context:subtype:data1:data2:)
+ (nullable NSEvent*)otherEventWithType:(NSEventType)type
                               location:(NSPoint)location
                          modifierFlags:(NSEventModifierFlags)flags
                              timestamp:(NSTimeInterval)time
                           windowNumber:(NSInteger)wNum
                                context:(nullable NSGraphicsContext*)unusedPassNil
                                subtype:(short)subtype
                                  data1:(NSInteger)d1
                                  data2:(NSInteger)d2;
@property(readonly) NSInteger buttonNumber;  // A/appkit/nsevent/buttonnumber
// A/appkit/nsevent/addlocalmonitorforevents(matching:handler:) (10.6): the handler returns the
// event, another one, or nil to stop its dispatch; the monitor returned may be nil.
+ (nullable id)addLocalMonitorForEventsMatchingMask:(NSEventMask)mask
                                            handler:(NSEvent* _Nullable (^)(NSEvent* event))block
    API_AVAILABLE(macos(10.6));
// A/appkit/nsevent/removemonitor(_:) (10.6): each monitor removed once.
+ (void)removeMonitor:(id)eventMonitor API_AVAILABLE(macos(10.6));
@end

// A/appkit/nsmenuitem
API_AVAILABLE(macos(10.0))
@interface NSMenuItem : NSObject <NSCopying>
// A/appkit/nsmenuitem/init(title:action:keyequivalent:)
- (instancetype)initWithTitle:(NSString*)string
                       action:(nullable SEL)selector
                keyEquivalent:(NSString*)charCode;
+ (NSMenuItem*)separatorItem;                 // A/appkit/nsmenuitem/separator()
@property(nullable, strong) NSMenu* submenu;  // A/appkit/nsmenuitem/submenu
@property(nullable, weak) id target;          // A/appkit/nsmenuitem/target
@property(nullable) SEL action;               // A/appkit/nsmenuitem/action
@property NSInteger tag;                      // A/appkit/nsmenuitem/tag
// A/appkit/nsmenuitem/keyequivalentmodifiermask
@property NSEventModifierFlags keyEquivalentModifierMask;
@end

// A/appkit/nsmenu
API_AVAILABLE(macos(10.0))
@interface NSMenu : NSObject <NSCopying>
- (instancetype)initWithTitle:(NSString*)title;  // A/appkit/nsmenu/init(title:)
- (void)addItem:(NSMenuItem*)newItem;            // A/appkit/nsmenu/additem(_:)
@end

// A/appkit/nsview/autoresizingmask-swift.struct
typedef NS_OPTIONS(NSUInteger, NSAutoresizingMaskOptions) {
  NSViewMinXMargin = 1,      // …/minxmargin
  NSViewWidthSizable = 2,    // …/widthsizable
  NSViewMaxXMargin = 4,      // …/maxxmargin
  NSViewMinYMargin = 8,      // …/minymargin
  NSViewHeightSizable = 16,  // …/heightsizable
  NSViewMaxYMargin = 32,     // …/maxymargin
};

// A/appkit/nswindow/orderingmode
typedef NS_ENUM(NSInteger, NSWindowOrderingMode) {
  NSWindowAbove = 1,  // …/orderingmode/above
};

@class NSGestureRecognizer;

// A/appkit/nsview
API_AVAILABLE(macos(10.0))
@interface NSView : NSResponder
- (instancetype)initWithFrame:(NSRect)frameRect;       // A/appkit/nsview/init(frame:)
@property NSRect frame;                                // A/appkit/nsview/frame
@property NSRect bounds;                               // A/appkit/nsview/bounds
@property(readonly, getter=isFlipped) BOOL flipped;    // A/appkit/nsview/isflipped
@property NSAutoresizingMaskOptions autoresizingMask;  // A/appkit/nsview/autoresizingmask
@property BOOL wantsLayer;                             // A/appkit/nsview/wantslayer (10.5)
@property(nullable, strong) CALayer* layer;            // A/appkit/nsview/layer (10.5)
@property(nullable, readonly, weak) NSWindow* window;  // A/appkit/nsview/window
- (void)addSubview:(NSView*)view;                      // A/appkit/nsview/addsubview(_:)
// A/appkit/nsview/addsubview(_:positioned:relativeto:)
- (void)addSubview:(NSView*)view
        positioned:(NSWindowOrderingMode)place
        relativeTo:(nullable NSView*)otherView;
- (void)removeFromSuperview;  // A/appkit/nsview/removefromsuperview()
// A/appkit/nsview/addgesturerecognizer(_:) (10.10)
- (void)addGestureRecognizer:(NSGestureRecognizer*)gestureRecognizer API_AVAILABLE(macos(10.10));
@end

// A/appkit/nsgesturerecognizer (10.10)
API_AVAILABLE(macos(10.10))
@interface NSGestureRecognizer : NSObject
// A/appkit/nsgesturerecognizer/init(target:action:): the target is held weakly
// (…/nsgesturerecognizer/target).
- (instancetype)initWithTarget:(nullable id)target action:(nullable SEL)action;
@end

// A/appkit/nsclickgesturerecognizer (10.10)
API_AVAILABLE(macos(10.10))
@interface NSClickGestureRecognizer : NSGestureRecognizer
@end

// A/appkit/nstext: the standard editing actions, sent with target nil along the responder chain.
API_AVAILABLE(macos(10.0))
@interface NSText : NSView
- (void)cut:(nullable id)sender;        // A/appkit/nstext/cut(_:)
- (void)copy:(nullable id)sender;       // A/appkit/nstext/copy(_:)
- (void)paste:(nullable id)sender;      // A/appkit/nstext/paste(_:)
- (void)selectAll:(nullable id)sender;  // A/appkit/nstext/selectall(_:)
@end

// A/appkit/nstextalignment
typedef NS_ENUM(NSInteger, NSTextAlignment) {
  NSTextAlignmentCenter = 2,  // …/nstextalignment/center (names 10.11)
};

// A/appkit/nscontrol
API_AVAILABLE(macos(10.0))
@interface NSControl : NSView
@property(copy) NSString* stringValue;  // A/appkit/nscontrol/stringvalue
@property NSTextAlignment alignment;    // A/appkit/nscontrol/alignment
- (void)sizeToFit;                      // A/appkit/nscontrol/sizetofit()
@end

// A/appkit/nstextfield
API_AVAILABLE(macos(10.0))
@interface NSTextField : NSControl
// A/appkit/nstextfield/init(labelwithstring:) (10.12)
+ (instancetype)labelWithString:(NSString*)stringValue API_AVAILABLE(macos(10.12));
@property(nullable, copy) NSColor* textColor;        // A/appkit/nstextfield/textcolor
@property(nullable, copy) NSColor* backgroundColor;  // A/appkit/nstextfield/backgroundcolor
@property BOOL drawsBackground;                      // A/appkit/nstextfield/drawsbackground
@end

// A/appkit/nscolor
API_AVAILABLE(macos(10.0))
@interface NSColor : NSObject <NSCopying>
// A/appkit/nscolor/init(srgbred:green:blue:alpha:) (10.7)
+ (NSColor*)colorWithSRGBRed:(CGFloat)red
                       green:(CGFloat)green
                        blue:(CGFloat)blue
                       alpha:(CGFloat)alpha API_AVAILABLE(macos(10.7));
@end

// A/appkit/nsimage
API_AVAILABLE(macos(10.0))
@interface NSImage : NSObject <NSCopying>
- (nullable instancetype)initWithData:(NSData*)data;  // A/appkit/nsimage/init(data:)
@end

// A/appkit/nsscreen
API_AVAILABLE(macos(10.0))
@interface NSScreen : NSObject
@property(class, readonly, copy) NSArray<NSScreen*>* screens;  // A/appkit/nsscreen/screens
@property(readonly) NSRect frame;                              // A/appkit/nsscreen/frame
@property(readonly) NSRect visibleFrame;                       // A/appkit/nsscreen/visibleframe
// A/appkit/nsscreen/backingscalefactor (10.7)
@property(readonly) CGFloat backingScaleFactor API_AVAILABLE(macos(10.7));
@end

// A/appkit/nswindow/stylemask-swift.struct (names 10.12)
typedef NS_OPTIONS(NSUInteger, NSWindowStyleMask) {
  NSWindowStyleMaskTitled = 1 << 0,          // …/titled
  NSWindowStyleMaskClosable = 1 << 1,        // …/closable
  NSWindowStyleMaskMiniaturizable = 1 << 2,  // …/miniaturizable
  NSWindowStyleMaskResizable = 1 << 3,       // …/resizable
  // …/fullscreen (10.7): toggled by toggleFullScreen:
  NSWindowStyleMaskFullScreen API_AVAILABLE(macos(10.7)) = 1 << 14,
};

// A/appkit/nswindow/backingstoretype
typedef NS_ENUM(NSUInteger, NSBackingStoreType) {
  NSBackingStoreBuffered = 2,  // …/backingstoretype/buffered
};

// A/appkit/nswindow/collectionbehavior-swift.struct
typedef NS_OPTIONS(NSUInteger, NSWindowCollectionBehavior) {
  // …/collectionbehavior-swift.struct/fullscreenprimary (10.7)
  NSWindowCollectionBehaviorFullScreenPrimary = 1 << 7,
};

// A/appkit/nswindowdelegate
API_AVAILABLE(macos(10.0))
@protocol NSWindowDelegate <NSObject>
@optional
- (void)windowWillClose:
    (NSNotification*)notification;  // A/appkit/nswindowdelegate/windowwillclose(_:)
// A/appkit/nswindowdelegate/windowshouldclose(_:)
- (BOOL)windowShouldClose:(NSWindow*)sender;
@end

// A/appkit/nswindow
API_AVAILABLE(macos(10.0))
@interface NSWindow : NSResponder
// A/appkit/nswindow/init(contentrect:stylemask:backing:defer:)
- (instancetype)initWithContentRect:(NSRect)contentRect
                          styleMask:(NSWindowStyleMask)style
                            backing:(NSBackingStoreType)backingStoreType
                              defer:(BOOL)flag;
@property(getter=isReleasedWhenClosed) BOOL releasedWhenClosed;  // …/nswindow/isreleasedwhenclosed
@property(copy) NSString* title;                                 // A/appkit/nswindow/title
@property NSSize contentMinSize;                                 // A/appkit/nswindow/contentminsize
@property(nullable, strong) NSView* contentView;                 // A/appkit/nswindow/contentview
@property(null_resettable, copy) NSColor* backgroundColor;       // …/nswindow/backgroundcolor
@property(nullable, weak) id<NSWindowDelegate> delegate;         // A/appkit/nswindow/delegate
@property(readonly, getter=isKeyWindow) BOOL keyWindow;          // A/appkit/nswindow/iskeywindow
@property(readonly, getter=isMiniaturized) BOOL miniaturized;    // A/appkit/nswindow/isminiaturized
// A/appkit/nswindow/collectionbehavior-swift.property (10.5)
@property NSWindowCollectionBehavior collectionBehavior API_AVAILABLE(macos(10.5));
@property(readonly) NSRect frame;                  // A/appkit/nswindow/frame
@property NSWindowStyleMask styleMask;             // A/appkit/nswindow/stylemask-swift.property
@property(readonly, getter=isZoomed) BOOL zoomed;  // A/appkit/nswindow/iszoomed
- (NSRect)frameRectForContentRect:(NSRect)contentRect;  // …/nswindow/framerect(forcontentrect:)
// A/appkit/nswindow/framerect(forcontentrect:stylemask:)
+ (NSRect)frameRectForContentRect:(NSRect)cRect styleMask:(NSWindowStyleMask)style;
- (NSRect)contentRectForFrameRect:(NSRect)frameRect;    // …/nswindow/contentrect(forframerect:)
- (void)setFrame:(NSRect)frameRect display:(BOOL)flag;  // …/nswindow/setframe(_:display:)
- (void)zoom:(nullable id)sender;                       // A/appkit/nswindow/zoom(_:)
- (void)center;                                         // A/appkit/nswindow/center()
- (void)makeKeyAndOrderFront:(nullable id)sender;  // A/appkit/nswindow/makekeyandorderfront(_:)
- (BOOL)makeFirstResponder:(nullable NSResponder*)responder;  // …/nswindow/makefirstresponder(_:)
- (void)close;                                                // A/appkit/nswindow/close()
- (void)deminiaturize:(nullable id)sender;                    // A/appkit/nswindow/deminiaturize(_:)
- (void)performClose:(nullable id)sender;                     // A/appkit/nswindow/performclose(_:)
- (void)performMiniaturize:(nullable id)sender;  // A/appkit/nswindow/performminiaturize(_:)
- (void)performZoom:(nullable id)sender;         // A/appkit/nswindow/performzoom(_:)
// A/appkit/nswindow/togglefullscreen(_:) (10.7)
- (void)toggleFullScreen:(nullable id)sender API_AVAILABLE(macos(10.7));
// A/appkit/nswindow/endsheet(_:) (10.9)
- (void)endSheet:(NSWindow*)sheetWindow API_AVAILABLE(macos(10.9));
@end

// A/appkit/nsapplication/modalresponse, A/appkit/nsapplication/modalresponse/ok (10.9),
// A/appkit/nsapplication/modalresponse/alertfirstbuttonreturn,
// A/appkit/nsapplication/modalresponse/alertsecondbuttonreturn
typedef NSInteger NSModalResponse;
static const NSModalResponse NSModalResponseOK API_AVAILABLE(macos(10.9)) = 1;
static const NSModalResponse NSAlertFirstButtonReturn = 1000;
static const NSModalResponse NSAlertSecondButtonReturn = 1001;

// A/appkit/nsalert
API_AVAILABLE(macos(10.3))
@interface NSAlert : NSObject
@property(copy) NSString* messageText;              // A/appkit/nsalert/messagetext
@property(copy) NSString* informativeText;          // A/appkit/nsalert/informativetext
@property(nullable, strong) NSView* accessoryView;  // A/appkit/nsalert/accessoryview
@property(readonly, strong) NSWindow* window;       // A/appkit/nsalert/window
- (NSButton*)addButtonWithTitle:(NSString*)title;   // A/appkit/nsalert/addbutton(withtitle:)
- (NSModalResponse)runModal;                        // A/appkit/nsalert/runmodal()
// A/appkit/nsalert/beginsheetmodal(for:completionhandler:) (10.9)
- (void)beginSheetModalForWindow:(NSWindow*)sheetWindow
               completionHandler:(void (^_Nullable)(NSModalResponse returnCode))handler
    API_AVAILABLE(macos(10.9));
@end

// A/appkit/nsbutton, returned by addButtonWithTitle: and not used further.
API_AVAILABLE(macos(10.0))
@interface NSButton : NSControl
@end

// A/appkit/nssavepanel, A/appkit/nsopenpanel
API_AVAILABLE(macos(10.0))
@interface NSSavePanel : NSWindow
- (NSModalResponse)runModal;  // A/appkit/nssavepanel/runmodal()
// A/appkit/nssavepanel/beginsheetmodal(for:completionhandler:) (10.6)
- (void)beginSheetModalForWindow:(NSWindow*)window
               completionHandler:(void (^)(NSModalResponse result))handler
    API_AVAILABLE(macos(10.6));
@end

API_AVAILABLE(macos(10.0))
@interface NSOpenPanel : NSSavePanel
+ (NSOpenPanel*)openPanel;                        // A/appkit/nsopenpanel/openpanel
@property BOOL allowsMultipleSelection;           // A/appkit/nsopenpanel/allowsmultipleselection
@property BOOL canChooseDirectories;              // A/appkit/nsopenpanel/canchoosedirectories
@property(readonly, copy) NSArray<NSURL*>* URLs;  // A/appkit/nsopenpanel/urls
@end

// A/appkit/nsprintinfo
API_AVAILABLE(macos(10.0))
@interface NSPrintInfo : NSObject <NSCopying>
@property(class, strong) NSPrintInfo* sharedPrintInfo;  // A/appkit/nsprintinfo/shared
@end

// A/appkit/nsprintoperation
API_AVAILABLE(macos(10.0))
@interface NSPrintOperation : NSObject
// A/appkit/nsprintoperation/runmodal(for:delegate:didrun:contextinfo:)
- (void)runOperationModalForWindow:(NSWindow*)docWindow
                          delegate:(nullable id)delegate
                    didRunSelector:(nullable SEL)didRunSelector
                       contextInfo:(nullable void*)contextInfo;
@end

// Closing a window: its question brought forward, the page's dialogs ended.
// A/appkit/nsapplication/modalresponse/cancel (10.9)
static const NSModalResponse NSModalResponseCancel API_AVAILABLE(macos(10.9)) = 0;
@interface NSApplication (QorClosing)
@property(getter=isHidden, readonly) BOOL hidden;             // A/appkit/nsapplication/ishidden
- (void)unhide:(nullable id)sender;                           // A/appkit/nsapplication/unhide(_:)
@property(nullable, readonly, strong) NSWindow* modalWindow;  // A/appkit/nsapplication/modalwindow
- (void)stopModalWithCode:(NSModalResponse)returnCode;  // …/nsapplication/stopmodal(withcode:)
@end
@interface NSWindow (QorClosing)
// A/appkit/nswindow/sheetparent (10.9)
@property(nullable, readonly, strong) NSWindow* sheetParent API_AVAILABLE(macos(10.9));
// A/appkit/nswindow/endsheet(_:returncode:) (10.9)
- (void)endSheet:(NSWindow*)sheetWindow
      returnCode:(NSModalResponse)returnCode API_AVAILABLE(macos(10.9));
@end

// Find in page's field.
@interface NSApplication (QorFind)
@property(nullable, readonly, strong) NSEvent* currentEvent;  // A/appkit/nsapplication/currentevent
@end
@interface NSEvent (QorFind)
@property(readonly)
    NSEventModifierFlags modifierFlags;  // A/appkit/nsevent/modifierflags-swift.property
@end
@interface NSControl (QorFind)
@property(nullable, weak) id target;  // A/appkit/nscontrol/target
@property(nullable) SEL action;       // A/appkit/nscontrol/action
@end

// The leave question's Esc, and the progress line.
@interface NSAlert (QorLeave)
// A/appkit/nsalert/window: the panel, or the sheet, that shows the alert.
@property(readonly, strong) NSWindow* window;
@end
@interface NSEvent (QorLeave)
@property(nullable, readonly, weak) NSWindow* window;  // A/appkit/nsevent/window
// A/appkit/nsevent/charactersignoringmodifiers: key events only.
@property(nullable, readonly, copy) NSString* charactersIgnoringModifiers;
@end
@interface NSButton (QorLeave)
- (void)performClick:(nullable id)sender;  // A/appkit/nsbutton/performclick(_:)
@property(copy) NSString* keyEquivalent;   // A/appkit/nsbutton/keyequivalent
// A/appkit/nsbutton/keyequivalentmodifiermask
@property NSEventModifierFlags keyEquivalentModifierMask;
@end
@interface NSView (QorLeave)
@property(nullable, readonly, weak) NSView* superview;  // A/appkit/nsview/superview
@end
// A/appkit/nstextview
API_AVAILABLE(macos(10.0))
@interface NSTextView : NSText
@end
// A/appkit/nscontroltexteditingdelegate
@protocol NSControlTextEditingDelegate <NSObject>
@optional
// …/control(_:textview:docommandby:)
- (BOOL)control:(NSControl*)control
               textView:(NSTextView*)textView
    doCommandBySelector:(SEL)commandSelector;
@end
// A/appkit/nstextfielddelegate (10.6)
API_AVAILABLE(macos(10.6))
@protocol NSTextFieldDelegate <NSControlTextEditingDelegate>
@end
@interface NSTextField (QorFind)
@property(getter=isEditable) BOOL editable;  // A/appkit/nstextfield/iseditable
// A/appkit/nstextfield/placeholderstring (10.10)
@property(nullable, copy) NSString* placeholderString API_AVAILABLE(macos(10.10));
// A/appkit/nstextfield/delegate
@property(nullable, weak) id<NSTextFieldDelegate> delegate;
@end
@interface NSResponder (QorFind)
- (void)cancelOperation:(nullable id)sender;  // A/appkit/nsresponder/canceloperation(_:)
@end
// The button beside a running download's notice.
@interface NSButton (QorNotice)
// A/appkit/nsbutton/init(title:target:action:) (10.12)
+ (instancetype)buttonWithTitle:(NSString*)title
                         target:(nullable id)target
                         action:(nullable SEL)action API_AVAILABLE(macos(10.12));
@property(copy) NSString* title;  // A/appkit/nsbutton/title
@end
