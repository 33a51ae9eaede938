#include "shell/cocoa/downloads.h"

#include <atomic>
#include <utility>

#include "shell/cocoa/text.h"
#include "shell/downloads.h"

@implementation QorProgressWatch {
  NSProgress* _progress;
  qor::shell::Shell* _shell;
  qor::shell::Download _download;
  std::atomic<bool> _waiting;
  std::atomic<bool> _stopped;
}

- (instancetype)initWithProgress:(NSProgress*)progress
                           shell:(qor::shell::Shell*)shell
                        download:(const qor::shell::Download&)download {
  if ((self = [super init])) {
    _progress = progress;
    _shell = shell;
    _download = download;
    [progress addObserver:self forKeyPath:@"completedUnitCount" options:0 context:nil];
  }
  return self;
}

- (void)observeValueForKeyPath:(NSString*)keyPath
                      ofObject:(id)object
                        change:(NSDictionary<NSKeyValueChangeKey, id>*)change
                       context:(void*)context {
  (void)keyPath;
  (void)object;
  (void)change;
  (void)context;
  if (_stopped || _waiting.exchange(true)) return;
  __weak QorProgressWatch* weak = self;
  _shell->post([weak] {
    QorProgressWatch* watch = weak;
    if (!watch || watch->_stopped) return;
    watch->_waiting = false;
    const int64_t done = watch->_progress.completedUnitCount;
    const int64_t total = watch->_progress.totalUnitCount;  // -1 when unknown
    watch->_shell->download_progress(watch->_download, done > 0 ? std::uint64_t(done) : 0,
                                     total > 0 ? std::uint64_t(total) : 0);
  });
}

- (void)stop {
  if (_stopped.exchange(true)) return;
  [_progress removeObserver:self forKeyPath:@"completedUnitCount"];
}

- (void)dealloc {
  [self stop];
}
@end

namespace qor::shell::cocoa {

SessionDownloads::SessionDownloads(Shell& shell) : shell_(shell) {}

void SessionDownloads::start(WKWebView* web, NSURLResponse* response) {
  NSURL* url = response.URL;
  if (!url) return;
  auto target = shell_.download_started(str(response.suggestedFilename));
  if (!target) return;
  const Download download = *target;
  (*fetches_)[download.partial] = Fetch{};
  Shell* shell = &shell_;
  std::shared_ptr<Fetches> fetches = fetches_;
  // The page's cookies go with the request, so that a signed-in download works.
  WKHTTPCookieStore* cookies = web.configuration.websiteDataStore.httpCookieStore;
  [cookies getAllCookies:^(NSArray<NSHTTPCookie*>* all) {
    auto it = fetches->find(download.partial);
    if (it == fetches->end()) return;
    if (it->second.cancelled) {
      // Stopped before it started: the core hears the end it waits for.
      fetches->erase(it);
      shell->download_finished(download, fail("cancelled"));
      return;
    }
    NSURLSessionConfiguration* config = [NSURLSessionConfiguration ephemeralSessionConfiguration];
    for (NSHTTPCookie* cookie in all) [config.HTTPCookieStorage setCookie:cookie];
    NSURLSession* session = [NSURLSession sessionWithConfiguration:config];
    NSURLSessionDownloadTask* task = [session
        downloadTaskWithURL:url
          completionHandler:^(NSURL* location, NSURLResponse* got, NSError* error) {
            // On the session's queue, where the file at `location` is gone once this returns: it
            // is moved now, to a private name beside the partial file. Whether it becomes the
            // download is decided on the main thread, where the core knows whether it still runs
            // it (it may have been cancelled, or the window closed, meanwhile).
            Status outcome;
            NSHTTPURLResponse* http =
                [got isKindOfClass:[NSHTTPURLResponse class]] ? (NSHTTPURLResponse*)got : nil;
            if (error) {
              outcome = fail(str(error.localizedDescription));
            } else if (http && (http.statusCode < 200 || http.statusCode > 299)) {
              outcome = fail("HTTP " + std::to_string(http.statusCode));
            } else {
              NSURL* landing = [NSURL fileURLWithPath:ns(landing_path(download))];
              NSError* moved = nil;
              // Left by a run that ended before it was settled; the name is this download's.
              [NSFileManager.defaultManager removeItemAtURL:landing error:nil];
              if (![NSFileManager.defaultManager moveItemAtURL:location
                                                         toURL:landing
                                                         error:&moved]) {
                outcome = fail(str(moved.localizedDescription));
              }
            }
            shell->post([shell, fetches, download, outcome] {
              // The watcher goes here, not on the session's queue, which may still be telling it
              // of progress.
              if (auto it = fetches->find(download.partial); it != fetches->end()) {
                [it->second.watch stop];
                fetches->erase(it);
              }
              if (outcome) {
                shell->download_landed(download);
              } else {
                shell->download_finished(download, outcome);
              }
            });
          }];
    it->second.task = task;
    it->second.watch = [[QorProgressWatch alloc] initWithProgress:task.progress
                                                            shell:shell
                                                         download:download];
    [task resume];
    [session finishTasksAndInvalidate];
  }];
}

void SessionDownloads::cancel(const Download& download) {
  auto it = fetches_->find(download.partial);
  if (it == fetches_->end()) return;
  it->second.cancelled = true;
  // Its handler still runs, with the cancel as its error (or, when the task had already
  // finished, with the file, which the core then removes).
  [it->second.task cancel];
}

}  // namespace qor::shell::cocoa
