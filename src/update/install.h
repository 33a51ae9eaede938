// Installing a verified package over the application bundle: unpack beside it, check the unpacked
// tree against the archive, flush it to disk, then exchange it with the bundle in one step, so
// that the bundle's path never holds anything but a whole application. When the bundle's location
// refuses us, an elevated helper does the same from a copy it puts beside the bundle.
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
// A full disk while unpacking or flushing: the install stops before anything is swapped.
inline constexpr std::string_view kDiskFull = "磁盘空间不足";
// Followed by the path inside the bundle.
inline constexpr std::string_view kIncomplete = "The update was not unpacked completely: ";
// Logged when the system cannot exchange the two directories in one step.
inline constexpr std::string_view kNoExchangeLog = "系统不支持目录原子交换，改用两次移动: ";
// Logged at start for each folder that an interrupted install left beside the bundle.
inline constexpr std::string_view kLeftoverRemovedLog = "已清除中断的更新留下的文件夹: ";

// The hidden folders an install makes beside the bundle, each with six characters of mkdtemp's
// after the prefix: the unpacked new bundle (and, after the exchange, the old one), the old bundle
// when the two renames stand in for the exchange, and the elevated step's copy.
inline constexpr std::string_view kUnpackPrefix = ".qor-update-unpack-";
inline constexpr std::string_view kBackupPrefix = ".qor-update-backup-";
inline constexpr std::string_view kPackagePrefix = ".qor-update-package-";

// The argument that has the client's executable exchange two directories and end; the elevated
// step runs it as `<executable> --exchange-directories <new> <bundle>`.
inline constexpr std::string_view kExchangeArgument = "--exchange-directories";
// What the executable does then: flushes the tree `fresh`, exchanges it with `bundle` and flushes
// their folder. Its exit status: 0 exchanged, 3 the system cannot exchange (nothing changed), 1
// failed (the reason on standard error).
int exchange_directories_main(const std::string& fresh, const std::string& bundle);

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
  // The client's executable, which the elevated step runs to exchange the directories; without it
  // that step falls back to two renames.
  std::string exchange_helper;
  // Exchanges two directories in one step; false when the system cannot. Tests stand in for it.
  std::function<Result<bool>(const std::string&, const std::string&)> exchange = platform::exchange;
  // Tests only: called once the old bundle has been moved aside by the two renames.
  std::function<void(const std::string& unpack_dir)> after_move_aside;
};

Status install(const Package& package, const std::string& bundle_path,
               const InstallOptions& options = {});

// Removes what an interrupted install left beside `bundle`: folders named with one of the prefixes
// above, owned by this user, never links. Waits for no install: while one runs (it holds a lock
// on the bundle's folder) nothing is removed. The paths removed.
std::vector<std::string> remove_leftovers(const std::string& bundle);

// Unpacks the gzip-compressed tar archive in `fd` into the existing directory `dir`, the first
// path component of every entry dropped; an entry that would land outside `dir` fails it. The
// install's own step, open on its own to the fuzzing of hostile archives.
Status unpack_archive(int fd, const std::string& dir);

// Download, verify and install in one go (what check_update does, without the feed and the
// restart); for benchmarks and tools.
Status download_and_install(const Release& release, std::string_view public_key,
                            const std::string& bundle_path, const InstallOptions& options = {});

// The fixed replacement script: "$1" the bundle, "$2" the unpacked new bundle, "$3" the exchange
// helper (may be empty). Paths arrive as arguments, so no character in them is ever read as shell
// syntax.
extern const std::string_view kReplaceScript;

// The command that the elevated step runs: the replacement script over the paths.
std::vector<std::string> replace_command(const std::string& bundle, const std::string& unpacked,
                                         const std::string& helper = {});

}  // namespace qor::update
