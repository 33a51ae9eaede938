// What differs by operating system outside the web view. Each system has one implementation file
// (linux.cpp, macos.cpp), chosen by CMake; shared.cpp holds the pure parts, the same everywhere
// and tested here. Everything here may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qor::platform {

// The running program.

// The path of the running executable, as the system reports it.
Result<std::string> executable_path();
// This process's own arguments, the program name first.
std::vector<std::string> own_arguments();

// The directory the client lives in, from its executable: the executable's directory, or the
// ".app" two levels above when that directory lies in "Contents/MacOS". Nothing when a step has
// no parent.
std::optional<std::string> bundle_path_of(std::string_view executable);

// Who may replace the directory the client runs from.
enum class BundleOwner {
  none,             // not the client's own: a shared or build folder, or a directory without mark
  self,             // the client's own directory, which its updater replaces
  package_manager,  // the client's own directory, but a package manager installed and updates it
};

// The mark file of a Linux application directory: "key=value" lines naming the product, its
// `identifier`, and `managed-by` ("self", or the package manager that installed it).
inline constexpr std::string_view kAppDirMark = "qor-desktop.appdir";

// Who owns `bundle` (bundle_path_of `executable`) for a client whose identifier is `identifier`:
// on Linux its mark says so; on macOS an ".app" holding the executable in Contents/MacOS is the
// client's own.
BundleOwner bundle_owner(const std::string& bundle, const std::string& executable,
                         std::string_view identifier);

// Whether `path` lies in a copy that macOS runs translocated: an application opened from where it
// was downloaded and unpacked runs from a random read-only mount under
// /private/var/folders/.../AppTranslocation/, and cannot replace itself until the person moves it
// (with the Finder) and opens it again. Read from the path alone, the same on every system.
bool translocated(std::string_view path);

// The system opener: the command that opens an address with the default handler when the address
// is appended as its last argument.
std::vector<std::string> opener_command();

// Elevation.

// The program that runs a command with administrator rights (the user is asked for a password).
std::string elevation_tool();
// The full argument vector that has `tool` run `command` with administrator rights. `command`
// reaches the system as exactly those words, whatever characters they hold.
std::vector<std::string> elevated_command(const std::string& tool,
                                          const std::vector<std::string>& command);

// Quotes a text for the POSIX shell: it reaches the command as exactly that one word.
std::string shell_quote(std::string_view text);
// A string literal of AppleScript holding `text`.
std::string applescript_string(std::string_view text);
// The AppleScript that runs `command` through the shell with administrator privileges.
std::string admin_applescript(const std::vector<std::string>& command);

// Files on disk.

// Swaps the entries at `a` and `b`, on one file system, in one step: at no moment is either path
// missing. False, with nothing changed, when this system or that file system has no such step.
Result<bool> exchange(const std::string& a, const std::string& b);

// Flushes the open file or directory `fd` to the disk itself (fsync; on macOS F_FULLFSYNC, since
// its fsync stops at the drive's cache). A file system that cannot flush directories is no error.
Status flush(int fd);

// Gives the calling thread a working directory of its own, at `dir`; the rest of the process keeps
// its own. The thread keeps it until it ends, so call this on a thread made for the purpose.
Status chdir_this_thread(const std::string& dir);
// Gives the calling thread a UTF-8 character type, so that libraries converting names to and from
// "the locale" (libarchive) keep UTF-8 bytes as they are; the process keeps its own locale. For
// the life of the thread, as above.
Status utf8_this_thread();

// The log.

// The folder of the client's log file on this system (see the two rules below), from this
// process's environment; the home is HOME, or the user database's when HOME is unset or empty.
Result<std::string> log_folder(std::string_view product_name, std::string_view package_name);

// The rules, pure. macOS: "<home>/Library/Logs/<product_name>", where Console looks. Elsewhere:
// "$XDG_STATE_HOME/<package_name>", or "<home>/.local/state/<package_name>" when the variable is
// unset, empty or not an absolute path (the XDG base directory rules). Nothing without a home
// where one is needed.
std::optional<std::string> macos_log_folder(const std::optional<std::string>& home,
                                            std::string_view product_name);
std::optional<std::string> xdg_log_folder(const std::optional<std::string>& xdg_state_home,
                                          const std::optional<std::string>& home,
                                          std::string_view package_name);

// The user's home folder: HOME when set and not empty, else the user database's entry.
std::optional<std::string> user_home();

// What this build asks the update feed for.
struct FeedPlatform {
  std::string target;
  std::string arch;
  std::string bundle_type = "app";
  // In order of preference: target-arch-bundle_type, then target-arch.
  std::vector<std::string> keys() const;
};

// darwin on macOS; elsewhere this system's own name, so that a client never takes a package made
// for another system.
FeedPlatform feed_platform();

}  // namespace qor::platform
