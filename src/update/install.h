// Installing a verified package over the application bundle: unpack into a temporary directory,
// move the bundle aside, move the new one in, and put the old one back if anything fails after it
// was moved. When the bundle's location refuses us, an elevated helper does the replacement.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/package.h"

namespace qor::update {

inline constexpr std::string_view kElevationFailed = "Failed to move the new app into place";

struct InstallOptions {
  // Runs the replacement with administrator rights: pkexec on Linux, osascript on macOS.
  // Tests point it at a stand-in.
  std::string elevation_tool = default_elevation_tool();
  // A path inside the new bundle that must exist (the executable that the restart starts).
  std::string must_contain;
  // Tests only: called once the old bundle has been moved aside.
  std::function<void(const std::string& unpack_dir)> after_move_aside;

  static std::string default_elevation_tool();
};

Status install(const Package& package, const std::string& bundle_path,
               const InstallOptions& options = {});

// Download, verify and install in one go (what check_update does, without the feed and the
// restart); for benchmarks and tools.
Status download_and_install(const Release& release, std::string_view public_key,
                            const std::string& bundle_path, const InstallOptions& options = {});

// The fixed replacement script: "$1" the bundle, "$2" the unpacked new bundle. Paths arrive as
// arguments, so no character in them is ever read as shell syntax.
extern const std::string_view kReplaceScript;

// Quotes a text for the POSIX shell: it reaches the command as exactly that one word.
std::string shell_quote(std::string_view text);
// A string literal of AppleScript holding `text`.
std::string applescript_string(std::string_view text);
// The AppleScript that runs the replacement with administrator privileges (macOS).
std::string elevation_applescript(const std::string& bundle, const std::string& unpacked);
// The elevation tool's full argument vector, for this platform.
std::vector<std::string> elevation_command(const std::string& tool, const std::string& bundle,
                                           const std::string& unpacked);

}  // namespace qor::update
