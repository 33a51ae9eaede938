// Downloads the core ends before the engine does: the person's cancel from the running
// download's notice, and every download still running when the main window goes. The files go at
// once; the names stay taken until the engine reports the end, so that nothing it still writes
// can land in another download's file.
#include <algorithm>

#include "common/log.h"
#include "shell/backend.h"
#include "shell/downloads.h"
#include "shell/shell.h"

namespace qor::shell {

namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kCancelButton = "取消";

bool same(const Download& a, const Download& b) {
  return a.partial == b.partial;
}

}  // namespace

void Shell::show_running(const Running& running, const std::string& text) {
  if (!has_window(kMain)) return;
  (void)backend_->show_lasting_notice(
      kMain, text, kCancelButton,
      [this, partial = running.download.partial] { cancel_download(partial); });
}

void Shell::cancel_download(const std::string& partial) {
  auto it = std::find_if(downloads_.begin(), downloads_.end(),
                         [&](const Running& r) { return r.download.partial == partial; });
  // Ended meanwhile: its own notice has said how.
  if (it == downloads_.end()) return;
  const Running running = *it;
  downloads_.erase(it);
  stop_download(running.download);
  log_line("已取消下载: " + running.download.path);
  (void)notice(kMain, "已取消下载：" + running.name);
}

void Shell::stop_download(const Download& download) {
  discard_download(download);
  stopped_.push_back(download);
  backend_->cancel_download(download);
}

bool Shell::settle_stopped(const Download& download) {
  auto it = std::find_if(stopped_.begin(), stopped_.end(),
                         [&](const Download& d) { return same(d, download); });
  if (it == stopped_.end()) return false;
  discard_download(download);
  stopped_.erase(it);
  return true;
}

void Shell::download_landed(const Download& download) {
  const bool running = std::any_of(downloads_.begin(), downloads_.end(),
                                   [&](const Running& r) { return same(r.download, download); });
  if (!running) {
    // Gone for the core (cancelled, or the window closed): nothing of it may stay. Of a download
    // it never knew, only the landed file is the engine's.
    if (!settle_stopped(download)) drop_landed(download);
    return;
  }
  download_finished(download, land_download(download));
}

}  // namespace qor::shell
