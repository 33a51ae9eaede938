// WebKit (WKWebView and its companions) as the backend uses it, written from Apple's
// documentation pages (A/ = https://developer.apple.com/documentation/). Not an SDK header: see
// ../README.md.
#pragma once

#import <AppKit/AppKit.h>

// These classes refer to one another in a circle: the delegates take a web view, and the web view
// holds the delegates. Forward declarations break the circle. WKDownload and WKContentWorld are
// named here without a version, but their interfaces need 11.3 and 11.0.
@class WKWebView, WKWebViewConfiguration, WKFrameInfo, WKNavigation, WKDownload, WKContentWorld,
    WKUserContentController;

// A/webkit/wksecurityorigin (10.11)
API_AVAILABLE(macos(10.11))
@interface WKSecurityOrigin : NSObject
@property(readonly, copy) NSString* protocol;  // A/webkit/wksecurityorigin/protocol
// Bare host, without scheme or port. Two origins are the same only if protocol, host and port all
// agree.
@property(readonly, copy) NSString* host;      // A/webkit/wksecurityorigin/host
// Reads 0 when the origin uses its scheme's default port: https on 443 gives 0, https on 8443
// gives 8443. Code that rebuilds or compares an origin has to treat 0 as "default", not as a port
// number.
@property(readonly) NSInteger port;            // A/webkit/wksecurityorigin/port
@end

// A/webkit/wkframeinfo (10.10)
API_AVAILABLE(macos(10.10))
@interface WKFrameInfo : NSObject <NSCopying>
@property(readonly, getter=isMainFrame) BOOL mainFrame;  // A/webkit/wkframeinfo/ismainframe
// A/webkit/wkframeinfo/securityorigin (10.11)
@property(readonly) WKSecurityOrigin* securityOrigin API_AVAILABLE(macos(10.11));
// Describes the frame as it was when the event happened; it does not follow later navigations.
// Take a new one from each message or action and don't keep one as the frame's identity.
@end

// A/webkit/wknavigation (10.10)
API_AVAILABLE(macos(10.10))
@interface WKNavigation : NSObject
@end

// A/webkit/wknavigationtype
typedef NS_ENUM(NSInteger, WKNavigationType) {
  // The first constant without a value is 0. WebKit also reports kinds of navigation that have no
  // name here, so test for equality with this one, and give a switch a default branch.
  WKNavigationTypeLinkActivated,  // …/wknavigationtype/linkactivated
} API_AVAILABLE(macos(10.10));

// A/webkit/wknavigationaction (10.10)
API_AVAILABLE(macos(10.10))
@interface WKNavigationAction : NSObject
@property(readonly, copy) NSURLRequest* request;               // …/wknavigationaction/request
// Nil when the navigation asks for a new window. A message to nil returns NO, so
// targetFrame.isMainFrame alone can't tell a new window from a subframe; test for nil first.
@property(nullable, readonly, copy) WKFrameInfo* targetFrame;  // …/wknavigationaction/targetframe
@property(readonly) WKNavigationType navigationType;           // …/navigationtype
// A bit mask, so test a key with & and not with ==, as other modifiers may be held at the same
// time.
@property(readonly) NSEventModifierFlags modifierFlags;        // …/modifierflags
// …/wknavigationaction/buttonnumber (10.10). The page's Swift type is iOS's button mask; on
// macOS the number is an integer (A/webkit/webpage/navigationaction/buttonnumber-29qsu: Int).
@property(readonly) NSInteger buttonNumber;
@end

// A/webkit/wknavigationresponse (10.10)
API_AVAILABLE(macos(10.10))
@interface WKNavigationResponse : NSObject
@property(readonly, getter=isForMainFrame) BOOL forMainFrame;  // …/isformainframe
// For HTTP loads this is an NSHTTPURLResponse; check the class before reading a status or headers.
@property(readonly, copy) NSURLResponse* response;             // …/wknavigationresponse/response
// NO means that WebKit can't display this content, so allowing the response would not show a page.
// This is the natural point to choose a download.
@property(readonly) BOOL canShowMIMEType;                      // …/canshowmimetype
@end

// A/webkit/wknavigationactionpolicy, A/webkit/wknavigationresponsepolicy
typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  // Values follow from the order: Cancel is 0 and Allow is 1. They reach WebKit as numbers, so a
  // constant inserted above would change what the existing ones mean.
  WKNavigationActionPolicyCancel,  // …/wknavigationactionpolicy/cancel
  WKNavigationActionPolicyAllow,   // …/wknavigationactionpolicy/allow
} API_AVAILABLE(macos(10.10));

// A type apart from the action policy although both start with Cancel and Allow, so C++ refuses a
// constant of one in the other's decision handler.
typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy) {
  // Counting from 0 makes Cancel 0, Allow 1 and Download 2. The last may be sent only on a system
  // that has it; once chosen, the load continues as a WKDownload handed to the navigation
  // delegate's didBecomeDownload method.
  WKNavigationResponsePolicyCancel,  // …/wknavigationresponsepolicy/cancel
  WKNavigationResponsePolicyAllow,   // …/wknavigationresponsepolicy/allow
  // …/wknavigationresponsepolicy/download (11.3)
  WKNavigationResponsePolicyDownload API_AVAILABLE(macos(11.3)),
} API_AVAILABLE(macos(10.10));

// A/webkit/wkdownloaddelegate (11.3)
API_AVAILABLE(macos(11.3))
@protocol WKDownloadDelegate <NSObject>
@required
// A/webkit/wkdownloaddelegate/download(_:decidedestinationusing:suggestedfilename:completionhandler:)
- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* _Nullable destination))completionHandler;
// The destination method is required because the download waits for its handler. It may be called
// later, for example after a save panel. A nil destination cancels the download; otherwise the URL
// must name a file that doesn't exist yet, in a directory that does.
@optional
- (void)downloadDidFinish:
    (WKDownload*)download;  // A/webkit/wkdownloaddelegate/downloaddidfinish(_:)
// A/webkit/wkdownloaddelegate/download(_:didfailwitherror:resumedata:)
- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(nullable NSData*)resumeData;
// resumeData is nil when the transfer can't be taken up again, so a retry has to be ready to start
// from the beginning.
@end

// A/webkit/wkdownload (11.3); its progress: NSProgressReporting
API_AVAILABLE(macos(11.3))
@interface WKDownload : NSObject <NSProgressReporting>
@property(nullable, weak) id<WKDownloadDelegate> delegate;  // A/webkit/wkdownload/delegate
// A/webkit/wkdownload/cancel(_:): the handler, on the main thread, gets data to resume with
- (void)cancel:(void (^_Nullable)(NSData* _Nullable resumeData))completionHandler;
// The delegate is weak, so something else must own it for as long as the download runs. Set it as
// soon as the download is handed over, because the question of where to write goes to the
// delegate. The inherited progress property is what an observer watches for byte counts.
@end

// A/webkit/wknavigationdelegate
API_AVAILABLE(macos(10.10))
@protocol WKNavigationDelegate <NSObject>
@optional
// A/webkit/wknavigationdelegate/webview(_:decidepolicyfor:decisionhandler:)-2ni62
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
// A/webkit/wknavigationdelegate/webview(_:decidepolicyfor:decisionhandler:)-2ni5n
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
// A/webkit/wknavigationdelegate/webview(_:didstartprovisionalnavigation:)
- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(WKNavigation*)navigation;
// A/webkit/wknavigationdelegate/webview(_:didcommit:)
- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation;
// A/webkit/wknavigationdelegate/webview(_:didfinish:)
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation;
// A/webkit/wknavigationdelegate/webview(_:didfail:witherror:)
- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error;
// A/webkit/wknavigationdelegate/webview(_:didfailprovisionalnavigation:witherror:)
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error;
// A/webkit/wknavigationdelegate/webviewwebcontentprocessdidterminate(_:) (10.11)
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView API_AVAILABLE(macos(10.11));
// A/webkit/wknavigationdelegate/webview(_:navigationresponse:didbecome:) (11.3)
- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3));
// A page load passes through these in order: policy for the action, provisional start, policy for
// the response, commit, finish. A failure before the commit arrives as
// didFailProvisionalNavigation, one after it as didFailNavigation, so error handling needs both.
// Each decision handler must be called exactly once, though it may be later; WebKit raises an
// exception if it is dropped or called twice. After the content process ends the view stays blank
// until something is loaded again.
@end

// A/webkit/wkwindowfeatures (10.10)
API_AVAILABLE(macos(10.10))
@interface WKWindowFeatures : NSObject
@end

// A/webkit/wkopenpanelparameters (10.12)
API_AVAILABLE(macos(10.12))
@interface WKOpenPanelParameters : NSObject
// A/webkit/wkopenpanelparameters/allowsmultipleselection
@property(readonly) BOOL allowsMultipleSelection;
// A/webkit/wkopenpanelparameters/allowsdirectories (10.13.4)
@property(readonly) BOOL allowsDirectories API_AVAILABLE(macos(10.13.4));
// Both flags come from the page's file input and should be carried over to the panel. The answer
// is an array in either case: a single chosen file is an array of one, and nil means that the
// person cancelled.
@end

// A/webkit/wkuidelegate
API_AVAILABLE(macos(10.10))
@protocol WKUIDelegate <NSObject>
@optional
// A/webkit/wkuidelegate/webview(_:createwebviewwith:for:windowfeatures:)
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
// A/webkit/wkuidelegate/webview(_:runjavascriptalertpanelwithmessage:initiatedbyframe:completionhandler:)
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
// A/webkit/wkuidelegate/webview(_:runjavascriptconfirmpanelwithmessage:initiatedbyframe:completionhandler:)
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
// A/webkit/wkuidelegate/webview(_:runjavascripttextinputpanelwithprompt:defaulttext:initiatedbyframe:completionhandler:)
- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(nullable NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* _Nullable result))completionHandler;
// A/webkit/wkuidelegate/webview(_:runopenpanelwith:initiatedbyframe:completionhandler:) (10.12)
- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* _Nullable URLs))completionHandler
    API_AVAILABLE(macos(10.12));
// The page's script stands still during alert, confirm and prompt, so each handler must be called
// exactly once, also when the window closes first; WebKit raises an exception if one is dropped.
// For a prompt, nil means cancelled and reaches the script as null, while an empty string is a
// real answer. A web view returned for a new window must have been created with the configuration
// passed in, or WebKit raises; returning nil opens no window.
@end

// A/webkit/wkscriptmessage (10.10)
API_AVAILABLE(macos(10.10))
@interface WKScriptMessage : NSObject
@property(readonly, copy) id body;                       // A/webkit/wkscriptmessage/body
// Weak and nullable: the view may be gone by the time a message is handled, so take it into a
// local variable and test it.
@property(nullable, readonly, weak) WKWebView* webView;  // A/webkit/wkscriptmessage/webview
// Tells which frame posted the message. A subframe can post to a handler too, so code meant for
// the top page has to look at mainFrame and the origin.
@property(readonly, copy) WKFrameInfo* frameInfo;        // A/webkit/wkscriptmessage/frameinfo
// The body has been converted from JavaScript: numbers and booleans become NSNumber, text
// NSString, lists NSArray, objects NSDictionary and null NSNull. The page chooses which, so check
// the class before use.
@end

// A/webkit/wkscriptmessagehandler (10.10)
API_AVAILABLE(macos(10.10))
@protocol WKScriptMessageHandler <NSObject>
@required
// A/webkit/wkscriptmessagehandler/usercontentcontroller(_:didreceive:)
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
// One way only: the page's postMessage gets no answer through this protocol. To send a result
// back, either run a script in the web view or use the variant with a reply handler.
@end

// A/webkit/wkscriptmessagehandlerwithreply (11.0)
API_AVAILABLE(macos(11.0))
@protocol WKScriptMessageHandlerWithReply <NSObject>
@required
// A/webkit/wkscriptmessagehandlerwithreply/usercontentcontroller(_:didreceive:replyhandler:)
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:
                     (void (^)(id _Nullable reply, NSString* _Nullable errorMessage))replyHandler;
// Here postMessage returns a promise in the page. A non-nil errorMessage rejects it with that
// text; otherwise it resolves with the reply, which must be made of the same kinds of object that
// a message body can hold. The handler may be called later, but only once.
@end

// A/webkit/wkcontentworld (11.0)
API_AVAILABLE(macos(11.0))
@interface WKContentWorld : NSObject
+ (WKContentWorld*)worldWithName:(NSString*)name;  // A/webkit/wkcontentworld/world(name:)
// The same name gives the same world each time, so scripts, handlers and evaluations that use one
// name see each other's variables. Worlds share the page's document but not its JavaScript
// globals, so page code can't read or replace what is defined in one.
@end

// A/webkit/wkuserscriptinjectiontime
typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  // Value 0. The script runs once the document element exists but before the rest of the document
  // is loaded, so it comes ahead of the page's own scripts and can't count on finding the body.
  WKUserScriptInjectionTimeAtDocumentStart,  // …/wkuserscriptinjectiontime/atdocumentstart
} API_AVAILABLE(macos(10.10));

// A/webkit/wkuserscript (10.10)
API_AVAILABLE(macos(10.10))
@interface WKUserScript : NSObject <NSCopying>
// A/webkit/wkuserscript/init(source:injectiontime:formainframeonly:)
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
// A/webkit/wkuserscript/init(source:injectiontime:formainframeonly:in:) (11.0)
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly
                inContentWorld:(WKContentWorld*)contentWorld API_AVAILABLE(macos(11.0));
// The shorter initializer puts the script in the page's own world, where page code can see and
// change its globals; the longer one puts it in a separate world. With forMainFrameOnly set to NO
// the script runs in each subframe as well.
@end

// A/webkit/wkusercontentcontroller (10.10)
API_AVAILABLE(macos(10.10))
@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript;  // …/wkusercontentcontroller/adduserscript(_:)
// A/webkit/wkusercontentcontroller/add(_:name:)
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                           name:(NSString*)name;
// A/webkit/wkusercontentcontroller/removescriptmessagehandler(forname:)
- (void)removeScriptMessageHandlerForName:(NSString*)name;
// A/webkit/wkusercontentcontroller/addscriptmessagehandler(_:contentworld:name:) (11.0)
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandler
                            contentWorld:(WKContentWorld*)world
                                    name:(NSString*)name API_AVAILABLE(macos(11.0));
// A/webkit/wkusercontentcontroller/removescriptmessagehandler(forname:contentworld:) (11.0)
- (void)removeScriptMessageHandlerForName:(NSString*)name
                             contentWorld:(WKContentWorld*)contentWorld API_AVAILABLE(macos(11.0));
// The controller retains its message handlers. If a handler in turn owns the web view, the two
// keep each other alive until the handler is removed by name. A second handler under the same name
// in the same world raises an exception, so remove the old one first. Removal must name the world
// used when adding: the form without a world acts on the page's own. A script added here takes
// effect from the next page load.
@end

// A/webkit/wkhttpcookiestore (10.13)
API_AVAILABLE(macos(10.13))
@interface WKHTTPCookieStore : NSObject
// A/webkit/wkhttpcookiestore/getallcookies(_:)
- (void)getAllCookies:(void (^)(NSArray<NSHTTPCookie*>*))completionHandler;
// Asynchronous: the cookies arrive in the block, not on return. A download made outside WebKit
// that needs the page's login has to wait for the block, copy the cookies to its session's
// storage, and start after that.
@end

// A/webkit/wkwebsitedatastore (10.11)
API_AVAILABLE(macos(10.11))
@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)defaultDataStore;  // A/webkit/wkwebsitedatastore/default()
// A/webkit/wkwebsitedatastore/httpcookiestore (10.13)
@property(readonly) WKHTTPCookieStore* httpCookieStore API_AVAILABLE(macos(10.13));
// The default store is shared by the web views that use it and is kept on disk, so cookies set in
// one view are seen by the others and outlive the process.
@end

// A/webkit/wkurlschemetask (10.13)
API_AVAILABLE(macos(10.13))
@protocol WKURLSchemeTask <NSObject>
@property(readonly, copy) NSURLRequest* request;      // A/webkit/wkurlschemetask/request
- (void)didReceiveResponse:(NSURLResponse*)response;  // …/wkurlschemetask/didreceive(_:)-1qjsa
- (void)didReceiveData:(NSData*)data;                 // …/wkurlschemetask/didreceive(_:)-2u23r
- (void)didFinish;                                    // …/wkurlschemetask/didfinish()
// The calls have a fixed order: the response, then data in as many pieces as needed, then
// didFinish. WebKit raises an exception for a call out of order, such as data before the response
// or anything after didFinish.
@end

// A/webkit/wkurlschemehandler (10.13)
API_AVAILABLE(macos(10.13))
@protocol WKURLSchemeHandler <NSObject>
// A/webkit/wkurlschemehandler/webview(_:start:)
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
// A/webkit/wkurlschemehandler/webview(_:stop:)
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
// Once stopURLSchemeTask has been called, that task must not be messaged again, or WebKit raises.
// A handler that answers later, from another queue, therefore has to record which tasks were
// stopped and check before each call.
@end

// A/webkit/wkpreferences (10.10)
API_AVAILABLE(macos(10.10))
@interface WKPreferences : NSObject
// A/webkit/wkpreferences/javascriptcanopenwindowsautomatically (YES by default on macOS)
@property BOOL javaScriptCanOpenWindowsAutomatically;
// With NO, a script can open a window only in response to a user action such as a click.
@end

// A/webkit/wkwebviewconfiguration (10.10)
API_AVAILABLE(macos(10.10))
@interface WKWebViewConfiguration : NSObject <NSCopying>
// A/webkit/wkwebviewconfiguration/usercontentcontroller
@property(strong) WKUserContentController* userContentController;
// Held by reference, so configurations that are given the same object share its settings.
@property(strong) WKPreferences* preferences;  // A/webkit/wkwebviewconfiguration/preferences
// A/webkit/wkwebviewconfiguration/websitedatastore (10.11)
@property(strong) WKWebsiteDataStore* websiteDataStore API_AVAILABLE(macos(10.11));
// A/webkit/wkwebviewconfiguration/seturlschemehandler(_:forurlscheme:) (10.13)
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme API_AVAILABLE(macos(10.13));
// Registration raises an exception for a scheme that WebKit handles itself, such as https, and for
// one registered twice; handlesURLScheme: on WKWebView tells the first case in advance. The web
// view copies its configuration when created, so handlers must be registered before that.
@end

// A/webkit/wkwebview (10.10)
API_AVAILABLE(macos(10.10))
@interface WKWebView : NSView
// A/webkit/wkwebview/init(frame:configuration:)
- (instancetype)initWithFrame:(CGRect)frame configuration:(WKWebViewConfiguration*)configuration;
// A/webkit/wkwebview/handlesurlscheme(_:) (10.13)
+ (BOOL)handlesURLScheme:(NSString*)urlScheme API_AVAILABLE(macos(10.13));
// Returns a copy, so setting its properties doesn't alter the view. The copy still refers to the
// same userContentController object, which is why scripts and message handlers can be added
// through it after creation.
@property(readonly, copy)
    WKWebViewConfiguration* configuration;  // A/webkit/wkwebview/configuration
// Weak, as is UIDelegate below: the view doesn't keep its delegates alive. One with no other owner
// disappears at once, and its callbacks silently stop.
@property(nullable, weak) id<WKNavigationDelegate> navigationDelegate;  // …/navigationdelegate
@property(nullable, weak) id<WKUIDelegate> UIDelegate;         // A/webkit/wkwebview/uidelegate
// Nil before the first load. During a navigation it may already show the new address before the
// page is committed.
@property(nullable, readonly, copy) NSURL* URL;                // A/webkit/wkwebview/url
// Can change without a full page load, for instance when a script adds history entries, so observe
// it and don't rely on didFinishNavigation to refresh a back button.
@property(readonly) BOOL canGoBack;                            // A/webkit/wkwebview/cangoback
@property(readonly) BOOL canGoForward;                         // A/webkit/wkwebview/cangoforward
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;  // A/webkit/wkwebview/load(_:)
- (nullable WKNavigation*)reload;                              // A/webkit/wkwebview/reload()
- (void)stopLoading;                                           // A/webkit/wkwebview/stoploading()
- (nullable WKNavigation*)goBack;                              // A/webkit/wkwebview/goback()
- (nullable WKNavigation*)goForward;                           // A/webkit/wkwebview/goforward()
// A/webkit/wkwebview/evaluatejavascript(_:completionhandler:)
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^_Nullable)(_Nullable id, NSError* _Nullable error))handler;
// A/webkit/wkwebview/evaluatejavascript(_:in:in:completionhandler:) (11.0)
- (void)evaluateJavaScript:(NSString*)javaScriptString
                   inFrame:(nullable WKFrameInfo*)frame
            inContentWorld:(WKContentWorld*)contentWorld
         completionHandler:(void (^_Nullable)(_Nullable id, NSError* _Nullable error))handler
    API_AVAILABLE(macos(11.0));
// A/webkit/wkwebview/underpagebackgroundcolor (12.0)
@property(null_resettable, copy) NSColor* underPageBackgroundColor API_AVAILABLE(macos(12.0));
// A/webkit/wkwebview/printoperation(with:) (11.0)
- (NSPrintOperation*)printOperationWithPrintInfo:(NSPrintInfo*)printInfo API_AVAILABLE(macos(11.0));
// Script results arrive asynchronously on the main thread; a script that throws gives an error and
// a nil result. In the longer form a nil frame means the main frame. goBack and goForward return
// nil when there is nowhere to go. The navigation object returned by a load is the one later given
// to the delegate, so comparing pointers tells which load an event belongs to. Setting
// underPageBackgroundColor to nil restores the default, and reading it never gives nil.
@end

// A/webkit/wkbackforwardlistitem (10.10)
API_AVAILABLE(macos(10.10))
@interface WKBackForwardListItem : NSObject
@property(readonly, copy) NSURL* URL;  // A/webkit/wkbackforwardlistitem/url
// Reading the address from here shows where going back would lead without starting a navigation.
@end

// A/webkit/wkbackforwardlist (10.10)
API_AVAILABLE(macos(10.10))
@interface WKBackForwardList : NSObject
// A/webkit/wkbackforwardlist/backitem: nil when there is none.
@property(nullable, readonly, strong) WKBackForwardListItem* backItem;
@end

@interface WKWebView (QorProgress)
// A/webkit/wkwebview/estimatedprogress (10.10): 0 to 1, key-value observable.
@property(readonly) double estimatedProgress;
// A/webkit/wkwebview/backforwardlist (10.10)
@property(readonly, strong) WKBackForwardList* backForwardList;
// A category without an implementation only tells the compiler that the members exist; calls go to
// WebKit's own methods at run time. The category's name has no effect on them.
@end

// A/webkit/wkfindconfiguration (10.15.4)
API_AVAILABLE(macos(10.15.4))
@interface WKFindConfiguration : NSObject <NSCopying>
@property BOOL backwards;      // A/webkit/wkfindconfiguration/backwards
// NO by default, so "Page" also matches "page".
@property BOOL caseSensitive;  // A/webkit/wkfindconfiguration/casesensitive
// YES by default: a search that reaches the end goes on from the start. Set it to NO if the caller
// has to notice the end.
@property BOOL wraps;          // A/webkit/wkfindconfiguration/wraps
@end

// A/webkit/wkfindresult (10.15.4)
API_AVAILABLE(macos(10.15.4))
@interface WKFindResult : NSObject <NSCopying>
@property(readonly) BOOL matchFound;  // A/webkit/wkfindresult/matchfound
// Says whether there was a match, with neither a count nor a position, so a display such as "3 of
// 12" can't be built from it.
@end

@interface WKWebView (QorFind)
// A/webkit/wkwebview/findstring:withconfiguration:completionhandler: (11.0)
- (void)findString:(NSString*)string
    withConfiguration:(nullable WKFindConfiguration*)configuration
    completionHandler:(void (^)(WKFindResult* result))completionHandler API_AVAILABLE(macos(11.0));
// A match is selected and scrolled into view, and the next call with the same text moves on from
// there, so "find next" is the same call again. A nil configuration means the defaults. The
// configuration and result classes are marked 10.15.4 but this method 11.0, so the method's
// version is the one to test for.
@end
