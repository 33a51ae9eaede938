// Test-only: the page driver the end-to-end tests speak to on the Mac, the counterpart of the GTK
// backend's. Only builds with the test hooks have it.
#pragma once

#ifdef QOR_TEST_HOOKS

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace qor::shell::cocoa {

// What the driver reaches of the backend, by label.
struct DriverHost {
  Shell* shell = nullptr;
  std::function<void(std::function<void()>)> post;
  std::function<WKWebView*(const std::string&)> web_view;
  std::function<NSWindow*(const std::string&)> window;
  std::function<std::vector<std::string>()> window_labels;
  // What the main window says over its page while shown: the status line, then the notice.
  std::function<std::string()> status;
  std::function<std::string()> notice;
  // The button beside a notice that stays, while shown: its title and where it is (x, y, width,
  // height from the content's top-left corner); null otherwise.
  std::function<json()> notice_button;
  // The progress line's fraction while it is shown.
  std::function<std::optional<double>()> progress;
  // Each window's find field while it is open: what was typed, and what it says under it.
  struct FindField {
    std::string window, text, count;
  };
  std::function<std::vector<FindField>()> find;
};

// Serves the e2e tests' requests on the Unix socket named by QOR_TEST_DRIVER, if set.
void start_test_driver(DriverHost host);

// The run's own data store, kept in memory, while a driver runs: a test run never reads or leaves
// the person's cookies and storage. Nil otherwise.
WKWebsiteDataStore* test_data_store();

}  // namespace qor::shell::cocoa

#endif
