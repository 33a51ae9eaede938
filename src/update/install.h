// Installing a verified package over the application bundle: unpack into a temporary directory,
// move the bundle aside, move the new one in, and put the old one back if anything fails after it
// was moved. When the bundle's location refuses us, an elevated helper does the replacement.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"
#include "update/package.h"

namespace qor::update {

inline constexpr std::string_view kElevationFailed = "Failed to move the new app into place";
// Followed by the folder the client runs from.
inline constexpr std::string_view kNotOwnDirectory =
    "The update cannot be installed here: the client does not run from its own application "
    "directory, and the folder it runs from may hold other programs: ";
inline constexpr std::string_view kPackageManaged =
    "The update cannot be installed here: a package manager installed this client; update it "
    "through the package manager";
inline constexpr std::string_view kTranslocated =
    "The update cannot be installed here: macOS runs this copy from a temporary read-only place "
    "(App Translocation). Move the application to /Applications with the Finder, open it from "
    "there and update again";

// Whether an install may replace `bundle`, the directory that `executable` runs from: only the
// client's own, never a shared folder, and never a translocated copy. Checked before anything is
// downloaded.
Status may_replace(const std::string& bundle, const std::string& executable);

struct InstallOptions {
  // Runs the replacement with administrator rights; tests point it at a stand-in.
  std::string elevation_tool = platform::elevation_tool();
  // A path inside the new bundle that must exist (the executable that the restart starts).
  std::string must_contain;
  // Tests only: called once the old bundle has been moved aside.
  std::function<void(const std::string& unpack_dir)> after_move_aside;
};

Status install(const Package& package, const std::string& bundle_path,
               const InstallOptions& options = {});

// Unpacks the gzip-compressed tar archive in `fd` into the existing directory `dir`, the first
// path component of every entry dropped; an entry that would land outside `dir` fails it. The
// install's own step, open on its own to the fuzzing of hostile archives.
Status unpack_archive(int fd, const std::string& dir);

// Download, verify and install in one go (what check_update does, without the feed and the
// restart); for benchmarks and tools.
Status download_and_install(const Release& release, std::string_view public_key,
                            const std::string& bundle_path, const InstallOptions& options = {});

// The fixed replacement script: "$1" the bundle, "$2" the unpacked new bundle. Paths arrive as
// arguments, so no character in them is ever read as shell syntax.
extern const std::string_view kReplaceScript;

// The command that the elevated step runs: the replacement script over the two paths.
std::vector<std::string> replace_command(const std::string& bundle, const std::string& unpacked);

}  // namespace qor::update
