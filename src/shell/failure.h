// What the main window's failure page says failed, and how long the client keeps trying on its
// own: the workspace's own server for good (it is what the client is for, and it comes back), any
// other site a few times, then the person decides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace qor::shell {

inline constexpr std::string_view kWorkspaceHeading = "无法连接到工作区服务器";
inline constexpr std::string_view kOtherSiteHeading = "无法打开 ";  // followed by the host
inline constexpr std::string_view kCrashedHeading = "此页面反复出错";

struct FailurePolicy {
  std::string heading;
  // Loads of the address the client makes by itself, the failed one included, before it waits
  // for the person; none: for good.
  std::optional<int> tries;
  bool operator==(const FailurePolicy&) const = default;
};

// Whether `url` is on the workspace's own server: the origin of `workspace`, the stored server's
// address when there is one.
bool on_workspace(std::string_view url, const std::optional<std::string>& workspace);

FailurePolicy failure_policy(LoadError::Kind kind, std::string_view url,
                             const std::optional<std::string>& workspace);

}  // namespace qor::shell
