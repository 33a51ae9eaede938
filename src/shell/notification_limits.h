// How much of the pages' notifications reaches the desktop, whichever interface the page calls (the
// engine's own or the client's): text a desktop can show, and no more notifications than a person
// can read. No platform in it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qor::shell {

struct NativeNotification;  // backend.h

// A desktop shows a title on a line or two and a body on a few lines.
inline constexpr std::size_t kNotificationTitleBytes = 512;
inline constexpr std::size_t kNotificationBodyBytes = 4096;
// Kept only to compare with later tags, and an icon address is never shown: bounded so that a
// page cannot park megabytes in the client with its notifications.
inline constexpr std::size_t kNotificationTagBytes = 1024;
inline constexpr std::size_t kNotificationIconBytes = 8192;

// Shown at once, for all pages together; a newer one takes the oldest off.
inline constexpr std::size_t kNotificationsShown = 30;
// A burst of this many may come at once; after it, one every interval.
inline constexpr int kNotificationBurst = 10;
inline constexpr std::chrono::milliseconds kNotificationInterval{2000};

// Logged once for each run of notifications left out, with the origin that sent them.
inline constexpr std::string_view kNotificationsDropped = "通知过多，多余的未显示: ";
// What a page's call hears for one of them (its Notification's error event).
inline constexpr std::string_view kTooManyNotifications =
    "too many notifications: this one was not shown";

// `text` in at most `bytes` bytes, cut at a character boundary and ending in "…" when cut; valid
// UTF-8 whatever came in.
std::string fit_text(std::string_view text, std::size_t bytes);

// The notification as the desktop is asked to show it: title and body fitted, the tag cut, an
// icon address too long to be a usable one left out.
NativeNotification for_desktop(NativeNotification notification);

// Whether each new notification may still be shown: a burst, then one per interval (each
// notification shown pushes a time along by the interval, from now at the earliest; a burst is
// that time running ahead of the clock).
class NotificationPace {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict {
    Show,
    Drop,       // too many, in a run of them already logged
    FirstDrop,  // too many, the first since the page last kept to the pace: the one to log
  };

  Verdict admit(Clock::time_point now);

 private:
  Clock::time_point next_{};
  bool dropping_ = false;
};

}  // namespace qor::shell
