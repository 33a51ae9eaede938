// What the client knows of updates in this run, and what it offers the person: plain decisions,
// no threads, no display. The coordinator (update_offer.h) feeds it the checks' outcomes and the
// person's choices on the main thread and shows what it says.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shell/shell.h"

namespace qor::app {

inline constexpr std::string_view kOfferTitlePrefix = "发现新版本 ";
inline constexpr std::string_view kInstallButton = "安装并重启";
inline constexpr std::string_view kLaterButton = "稍后";
inline constexpr std::string_view kUpToDatePrefix = "已是最新版本 ";

// What the platform says about where the client runs.
struct InstallFacts {
  platform::BundleOwner owner = platform::BundleOwner::none;
  std::string folder;         // the directory the client runs from
  bool translocated = false;  // macOS runs the app from a read-only copy in a random place
};

// Whether the client can replace itself here; when not, why, and how to get `version` instead.
struct InstallRoute {
  bool self = false;
  std::string how;
  bool operator==(const InstallRoute&) const = default;
};

InstallRoute install_route(const InstallFacts& facts, std::string_view version);

// The facts of the running client.
InstallFacts this_install(std::string_view identifier);

// An install's failure as the person reads it: what went wrong in plain words, and that the
// installed client is as it was (unless it is not: a restart that failed after the install).
std::string plain_failure(std::string_view error);

class UpdateState {
 public:
  explicit UpdateState(std::string current) : current_(std::move(current)) {}

  // A check starts; its outcome follows with one of the three below. A check's outcome while an
  // install runs changes nothing: the install does its own.
  void checking();
  void current();
  void check_failed(std::string reason);
  // A newer release. True when the client should offer it now: the person asked for this check,
  // or no page that may hear of it listens and the person has not put this version off.
  bool found(std::string version, std::string notes, InstallRoute route, bool page_listens,
             bool asked);

  // A page that may hear of releases started listening in the main window: an offer the client
  // made of its own accord, not yet acted on, is left to that page. True when it was.
  bool page_took_over();
  // "稍后": this version is not offered again in this run unless the person asks.
  void later();
  // Whether "安装并重启" may start now: a release that this client can install, no install
  // running.
  bool may_install() const;
  void installing();
  void progress(std::uint64_t received, std::optional<std::uint64_t> total);
  void install_failed(std::string error);

  // Whether the offer is shown, and what it shows.
  bool offered() const { return offered_; }
  shell::OfferView view() const;
  // For the settings page: the running version, the state and what goes with it.
  nlohmann::json to_json() const;
  const std::optional<std::string>& version() const { return version_; }

 private:
  enum class Check { None, Running, Current, Found, Failed };
  enum class Install { Idle, Running, Failed };

  std::string current_;
  Check check_ = Check::None;
  std::string check_error_;
  // The newest release the last successful check found.
  std::optional<std::string> version_;
  std::string notes_;
  InstallRoute route_;
  Install install_ = Install::Idle;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  std::string install_error_;
  std::set<std::string> later_;
  bool offered_ = false;
  bool asked_ = false;  // the person asked for the check that shows the offer
};

}  // namespace qor::app
