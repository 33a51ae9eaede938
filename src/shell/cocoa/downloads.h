// Downloads on macOS: the progress watcher both kinds share, and the kind below 11.3, where the
// web view cannot download a response itself and the backend fetches it again with NSURLSession.
#pragma once

#import <Foundation/Foundation.h>
#import <WebKit/WebKit.h>

#include <map>
#include <memory>
#include <string>

#include "shell/shell.h"

// Hands a download's progress to the core, from whichever thread it is updated on, with at most
// one report waiting for the main thread however often it changes.
@interface QorProgressWatch : NSObject
- (instancetype)initWithProgress:(NSProgress*)progress
                           shell:(qor::shell::Shell*)shell
                        download:(const qor::shell::Download&)download;
// Before the download is reported finished, on the main thread; after it no report is made.
- (void)stop;
@end

namespace qor::shell::cocoa {

// macOS before 11.3: the response the web view would not show, fetched again by NSURLSession with
// the data store's cookies. Main thread only, but for what the session's handler does itself.
class SessionDownloads {
 public:
  explicit SessionDownloads(Shell& shell);

  void start(WKWebView* web, NSURLResponse* response);
  // Stops the one writing to `download`, if it is one of these.
  void cancel(const Download& download);

 private:
  struct Fetch {
    bool cancelled = false;
    NSURLSessionDownloadTask* task = nil;  // once the cookies are in
    QorProgressWatch* watch = nil;
  };
  using Fetches = std::map<std::string, Fetch>;  // by partial file

  Shell& shell_;
  // Shared with the blocks that outlive a call; touched on the main thread only.
  std::shared_ptr<Fetches> fetches_ = std::make_shared<Fetches>();
};

}  // namespace qor::shell::cocoa
