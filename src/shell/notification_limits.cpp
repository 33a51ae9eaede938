#include "shell/notification_limits.h"

#include <algorithm>
#include <utility>

#include "common/utf8.h"
#include "shell/backend.h"

namespace qor::shell {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

}  // namespace

std::string fit_text(std::string_view text, std::size_t bytes) {
  // Cut before it is checked: a page's megabytes are never read whole.
  const std::string valid = utf8::lossy(utf8::prefix(text, bytes));
  // A replacement character is longer than the byte it replaces.
  if (text.size() <= bytes && valid.size() <= bytes) return valid;
  if (bytes < kEllipsis.size()) return std::string(utf8::prefix(valid, bytes));
  return std::string(utf8::prefix(valid, bytes - kEllipsis.size())) + std::string(kEllipsis);
}

NativeNotification for_desktop(NativeNotification n) {
  n.title = fit_text(n.title, kNotificationTitleBytes);
  n.body = fit_text(n.body, kNotificationBodyBytes);
  // Two tags alike in their first KiB are taken for the same one.
  n.tag = std::string(utf8::prefix(n.tag, kNotificationTagBytes));
  if (n.icon.size() > kNotificationIconBytes) n.icon.clear();
  return n;
}

NotificationPace::Verdict NotificationPace::admit(Clock::time_point now) {
  const auto next = std::max(next_, now);
  if (next - now > (kNotificationBurst - 1) * kNotificationInterval) {
    return std::exchange(dropping_, true) ? Verdict::Drop : Verdict::FirstDrop;
  }
  // A run of drops ends once the page has kept to the pace long enough to have its whole burst
  // back: a page that keeps flooding is logged once.
  if (next_ <= now) dropping_ = false;
  next_ = next + kNotificationInterval;
  return Verdict::Show;
}

}  // namespace qor::shell
