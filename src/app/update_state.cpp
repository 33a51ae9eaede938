/*
 * Holds the state of one release and turns it into the native offer and the settings page's JSON.
 * The check and the install advance separately, and a running install makes new check outcomes be
 * ignored. Whether the release is offered depends on who asked, whether a page listens and what
 * was put off. There is no lock: UpdateOffer posts results from pool threads to the shell before
 * they touch this state.
 */
#include "app/update_state.h"

#include <utility>

#include "update/install.h"
#include "update/signature.h"

namespace qor::app {

InstallRoute install_route(const InstallFacts& facts, std::string_view version) {
  const std::string release(version);
  // Translocation first: the copy macOS runs may even look like the client's own bundle.
  if (facts.translocated) {
    return {false,
            "macOS 正从一个临时的隔离位置运行本应用，无法在这里安装更新。请把应用移到“应用程序”"
            "文件夹并重新打开，再安装新版本 " +
                release + "。"};
  }
  // An owner of `none` leaves the switch for the advice at the end, which names the folder.
  switch (facts.owner) {
    case platform::BundleOwner::self:
      return {true, ""};
    case platform::BundleOwner::package_manager:
      return {false,
              "此客户端由软件包管理器安装，无法在这里自动更新。请通过软件包管理器升级到新版本 " +
                  release + "。"};
    case platform::BundleOwner::none:
      break;
  }
  return {false, "客户端运行的文件夹（" + facts.folder +
                     "）不是它自己的应用目录，无法在这里自动更新。请下载新版本 " + release +
                     " 的安装包重新安装。"};
}

InstallFacts this_install(std::string_view identifier) {
  InstallFacts facts;
  const auto executable = platform::executable_path();
  if (!executable) return facts;
  // Set before the bundle lookup, so this fact survives when no bundle is found.
  facts.translocated = platform::translocated(*executable);
  const auto bundle = platform::bundle_path_of(*executable);
  if (!bundle) return facts;
  facts.folder = *bundle;
  facts.owner = platform::bundle_owner(*bundle, *executable, identifier);
  return facts;
}

// Matches the error by how it starts, and the first fitting row wins. The original text stays in
// brackets. An error whose wording no longer fits a row still reaches the person through the last
// return.
std::string plain_failure(std::string_view error) {
  struct Plain {
    std::string_view starts;
    std::string_view says;
  };
  static constexpr std::string_view kUntouched = "当前安装的版本没有改动。";
  static const Plain table[] = {
      {"`Download request failed with status: ", "更新包下载失败，更新服务器没有提供它。"},
      {"The update package is larger than the limit", "更新包超过了允许的大小，没有安装。"},
      {"The update package download did not finish within", "更新包下载超时。"},
      {update::kVerificationFailed, "更新包没有通过签名校验，可能已损坏或被改动，没有安装。"},
      {update::kOtherKey, "更新包不是用本客户端认可的密钥签名的，没有安装。"},
      {update::kInvalidEncoding, "更新包的签名无法读取，没有安装。"},
      {update::kUnsupportedAlgorithm, "更新包的签名无法读取，没有安装。"},
      {"The package is signed ", "更新包与更新服务器所说的版本或平台不符，没有安装。"},
      {update::kElevationFailed, "没有得到管理员授权，新版本未能放入应用目录。"},
      {"An update is already being installed", "另一个更新正在安装，请等它完成。"},
  };
  const std::string detail(error);
  // The new build is in place but this process could not hand over to it.
  if (error.starts_with("Failed to restart ")) {
    // Must come before the table and the last return, which both say that the installed version is
    // unchanged; here it has been replaced.
    return "新版本已经安装，但客户端没能自动重新启动，请手动重新打开。（" + detail + "）";
  }
  for (const auto& row : table) {
    if (error.starts_with(row.starts)) {
      return "更新失败：" + std::string(row.says) + std::string(kUntouched) + "（" + detail + "）";
    }
  }
  // Already in the person's words (a full disk, a connection refused): said as it is.
  return "更新失败：" + detail + "。" + std::string(kUntouched);
}

void UpdateState::checking() {
  if (install_ == Install::Running) return;
  // The release found earlier stays, so an open offer remains usable during the check.
  check_ = Check::Running;
}

void UpdateState::current() {
  if (install_ == Install::Running) return;
  check_ = Check::Current;
  // The release found earlier is gone from the feed: nothing is offered any more.
  version_.reset();
  notes_.clear();
  install_ = Install::Idle;
  offered_ = false;
}

void UpdateState::check_failed(std::string reason) {
  if (install_ == Install::Running) return;
  // A failed check says nothing about the release found before, so version, route and offer are
  // kept.
  check_ = Check::Failed;
  check_error_ = std::move(reason);
}

bool UpdateState::found(std::string version, std::string notes, InstallRoute route,
                        bool page_listens, bool asked) {
  if (install_ == Install::Running) return false;
  check_ = Check::Found;
  // Another version starts afresh. The same one found again keeps a failed install and its
  // message, and the fact that the person asked for it.
  if (version_ != version) {
    install_ = Install::Idle;
    offered_ = false;
    asked_ = false;
  }
  // Looked up before the next line moves `version` away.
  const bool put_off = later_.contains(version);
  version_ = std::move(version);
  notes_ = std::move(notes);
  route_ = std::move(route);
  asked_ = asked_ || asked;
  // Asking beats both a listening page and an earlier "稍后". After 1.2.0 is put off, a periodic
  // check leaves it hidden, while an asked check offers it. An offer already open stays open.
  offered_ = offered_ || asked || (!page_listens && !put_off);
  return offered_;
}

bool UpdateState::page_took_over() {
  // A page takes over only an offer nobody asked for and whose install was not started; the answer
  // to a person's request, or a failure, stays in view.
  if (!offered_ || asked_ || install_ != Install::Idle) return false;
  offered_ = false;
  return true;
}

void UpdateState::later() {
  if (install_ == Install::Running) return;
  // Remembered per version, so a different release is still offered. The version itself is kept,
  // and the settings page can still install it.
  if (version_) later_.insert(*version_);
  offered_ = false;
  asked_ = false;
}

// Does not look at offered_, so a release put off can be installed; a failed install may be tried
// again.
bool UpdateState::may_install() const {
  return version_ && route_.self && install_ != Install::Running;
}

// The caller checks may_install first. Counters are cleared so that a second try does not begin
// with the first one's progress.
void UpdateState::installing() {
  install_ = Install::Running;
  received_ = 0;
  total_.reset();
  offered_ = true;
}

void UpdateState::progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (install_ != Install::Running) return;
  received_ = received;
  total_ = total;
}

void UpdateState::install_failed(std::string error) {
  install_ = Install::Failed;
  install_error_ = std::move(error);
  // Version and route are untouched, so the offer shows the reason along with the install button
  // for another try.
  offered_ = true;
}

shell::OfferView UpdateState::view() const {
  shell::OfferView view;
  if (!version_) return view;
  view.title = std::string(kOfferTitlePrefix) + *version_;
  view.notes = notes_;
  view.later = kLaterButton;
  if (!route_.self) {
    // Without an install button the offer only explains how to get the release.
    view.message = route_.how;
    return view;
  }
  view.install = kInstallButton;
  if (install_ == Install::Running) {
    view.busy = true;
    // All bytes are in but the install still runs. A missing or zero total goes to the last
    // branch, which avoids dividing by zero.
    if (total_ && *total_ > 0 && received_ >= *total_) {
      view.message = "正在校验并安装…";
    } else if (total_ && *total_ > 0) {
      // Multiplied before dividing, as whole-number division would otherwise give 0 until the end:
      // 3 of 12 million bytes is 25%.
      view.message = "正在下载更新…（" + std::to_string(received_ * 100 / *total_) + "%）";
    } else {
      // Whole units of 2^20 bytes, rounded down: 5500000 bytes show as 5.
      view.message = "正在下载更新…（" + std::to_string(received_ >> 20) + " MB）";
    }
  } else if (install_ == Install::Failed) {
    view.message = plain_failure(install_error_);
  }
  return view;
}

nlohmann::json UpdateState::to_json() const {
  std::string state = "unknown";
  std::string summary = "尚未检查更新";
  switch (check_) {
    case Check::None:
      break;
    case Check::Running:
      state = "checking";
      summary = "正在检查更新…";
      break;
    case Check::Current:
      state = "current";
      summary = std::string(kUpToDatePrefix) + current_;
      break;
    case Check::Found:
      state = "available";
      break;
    case Check::Failed:
      state = "check-failed";
      summary = "上次检查更新失败：" + check_error_;
      break;
  }
  // A running or failed check speaks for itself in `state` and `summary`; the release, if known,
  // still fills the other members. In the remaining cases the install's progress decides the
  // state.
  if (version_ && check_ != Check::Running && check_ != Check::Failed) {
    state = install_ == Install::Running  ? "installing"
            : install_ == Install::Failed ? "install-failed"
                                          : "available";
    summary = std::string(kOfferTitlePrefix) + *version_;
  }
  // Uses the offer's own text, so the settings page and the native offer give the same message.
  const auto view = this->view();
  return {{"current", current_},
          {"state", state},
          {"summary", summary},
          {"version", version_ ? nlohmann::json(*version_) : nlohmann::json(nullptr)},
          {"notes", notes_},
          {"message", view.message},
          {"installable", may_install()}};
}

}  // namespace qor::app
