// The pages' notifications as the system's user notifications: UNUserNotificationCenter from
// macOS 10.14, NSUserNotificationCenter on 10.13 and where the newer centre refuses the client.
// WKWebView's own Notification interface asks the app through a delegate method that is not
// public, so the core gives the pages its own in its place and calls these. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/backend.h"

namespace qor::shell::cocoa {

class Notifications {
 public:
  explicit Notifications(Shell& shell);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Shows it; the core hears of its click or its going by `id`.
  Status show(std::uint64_t id, const NativeNotification& notification);
  void close(std::uint64_t id);
  // The client ends: every notification it still shows is taken off, before the process ends.
  void take_all_off();

  // What the system reports: the answer to the question whether the client may notify (10.14+;
  // `refusal` is the system's own error, when it refused rather than the person), a notification
  // it would not show, a click by the identifier it was given.
  void authorized(bool granted, const std::optional<std::string>& refusal);
  void failed(std::uint64_t id, const std::string& reason);
  void clicked(const std::string& identifier);

  struct Native;  // the Objective-C half

 private:
  Shell& shell_;
  std::unique_ptr<Native> native_;
};

}  // namespace qor::shell::cocoa
