// A load that takes longer than a moment shows that it is under way, from the engine's progress,
// until the page's load event: a heavy web application can take seconds after its first bytes
// before it shows anything. A quick load shows nothing.
#include <algorithm>

#include "shell/backend.h"
#include "shell/shell.h"
#include "url/url.h"

namespace qor::shell {

namespace {

constexpr std::string_view kMain = "main";
constexpr std::chrono::milliseconds kProgressAfter{500};

}  // namespace

void Shell::start_progress(std::string_view url) {
  end_progress();
  progress_ = 0;
  // The client's own pages are there at once.
  if (const auto u = url::parse(url); u.ok() && u->scheme == "qor") return;
  progress_timer_ = backend_->after(kProgressAfter, [this] {
    progress_timer_ = 0;
    progress_shown_ = true;
    (void)backend_->set_progress(kMain, progress_);
  });
}

void Shell::end_progress() {
  backend_->cancel(std::exchange(progress_timer_, 0));
  if (std::exchange(progress_shown_, false)) (void)backend_->set_progress(kMain, std::nullopt);
}

void Shell::load_progress(std::string_view webview, double fraction) {
  if (webview != kMain) return;
  progress_ = std::clamp(fraction, 0.0, 1.0);
  if (progress_shown_) (void)backend_->set_progress(kMain, progress_);
}

void Shell::load_finished(std::string_view webview) {
  if (webview == kMain) end_progress();
}

}  // namespace qor::shell
