// The log file's folder, shown to the person who asks: the settings page's button, the macOS Help
// menu. What they send to support is in it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qor::app {

// The page's error texts.
inline constexpr std::string_view kNoLogFolder = "没有日志文件夹（找不到用户主目录）";
inline constexpr std::string_view kLogFolderMissing = "日志文件夹不存在: ";

// Opens `folder` (the log's, empty when there is none) with the system opener. Waits for the
// opener, so it runs off the main thread.
Status open_log_folder(const std::string& folder);

}  // namespace qor::app
