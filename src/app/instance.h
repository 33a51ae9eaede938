// This process as the one client of its user and home (platform/instance.h): what a launch says
// and does when a client already runs, and the claim that a restart gives up first.
#pragma once

#include <optional>
#include <string_view>

namespace qor::shell {
class Shell;
}

namespace qor::app {

inline constexpr std::string_view kHandedOverLog = "已在运行，已切换到打开的窗口";
inline constexpr std::string_view kNoAnswerLog = "已有一个客户端在运行，但它没有回应；请先关闭它";
inline constexpr std::string_view kPresentedLog = "另一次启动转到了这里，已切换到本窗口";
inline constexpr std::string_view kUnguardedLog = "无法保证只运行一个客户端，照常启动：";
inline constexpr int kNoAnswerExit = 1;

// Claims the client of `home` for this process, before anything is shown or read. Nothing when
// this process goes on as the client (also when there is no safe place for a claim: it says so
// and runs without the guarantee); otherwise the status this launch ends with, 0 when the running
// client took over.
std::optional<int> claim_instance(std::string_view home);

// While it lives, each later launch raises the main window of `shell`. Made after the shell, so
// that it goes first.
class InstanceRequests {
 public:
  explicit InstanceRequests(shell::Shell& shell);
  ~InstanceRequests();
  InstanceRequests(const InstanceRequests&) = delete;
  InstanceRequests& operator=(const InstanceRequests&) = delete;
};

// Gives the claim up, so that a build started next becomes the client instead of handing over to
// this one. Any thread.
void release_instance();
// After a restart that could not start: takes the claim back unless another client has it.
void reclaim_instance();

}  // namespace qor::app
