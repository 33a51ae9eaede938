// The platform layer's own logic: the application directory from the executable path, and a
// working directory that stays with one thread.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "files.h"
#include "this_system.h"

namespace qor::platform {
namespace {

// The result is the executable's directory or, when the text of that directory contains
// Contents/MacOS, the directory two levels further up. So /a/b.app/Contents/MacOS/sub loses sub
// and MacOS and gives /a/b.app/Contents. The match minds case, which leaves /x/contents/macos as
// it is.
TEST(BundlePath, TheExecutablesDirectoryOrTheAppAroundContentsMacOS) {
  struct Case {
    std::string executable;
    std::optional<std::string> bundle;
  } cases[] = {
      {"/opt/qor/qor-desktop", "/opt/qor"},
      {"/Applications/Tessaloom 小橼.app/Contents/MacOS/qor-desktop",
       "/Applications/Tessaloom 小橼.app"},
      {"/Users/a/Contents/MacOS/qor-desktop", "/Users/a"},  // no ".app" needed
      {"/qor-desktop", "/"},
      {"/Contents/MacOS/qor-desktop", "/"},
      // "Contains" is a plain text match, anywhere in the directory's path.
      {"/a/b.app/Contents/MacOS/sub/qor-desktop", "/a/b.app/Contents"},
      {"/x/My Contents/MacOSX/qor-desktop", "/x"},
      {"/x/contents/macos/qor-desktop", "/x/contents/macos"},
      // No parent directory at some step.
      {"qor-desktop", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"Contents/MacOS/qor-desktop", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle_path_of(c.executable), c.bundle) << c.executable;
  }
}

TEST(LogFolder, WhereEachSystemKeepsLogs) {
  using Opt = std::optional<std::string>;
  const struct {
    Opt state;  // XDG_STATE_HOME
    Opt home;
    Opt xdg, macos;
  } cases[] = {
      {"/x/state", "/home/a", "/x/state/qor-desktop", "/home/a/Library/Logs/Tessaloom 小橼"},
      {"/x/state/", "/home/a/", "/x/state/qor-desktop", "/home/a/Library/Logs/Tessaloom 小橼"},
      {std::nullopt, "/home/a", "/home/a/.local/state/qor-desktop",
       "/home/a/Library/Logs/Tessaloom 小橼"},
      // Empty or relative: ignored, as the XDG rules ask.
      {"", "/home/a", "/home/a/.local/state/qor-desktop", "/home/a/Library/Logs/Tessaloom 小橼"},
      {"state", "/home/a", "/home/a/.local/state/qor-desktop",
       "/home/a/Library/Logs/Tessaloom 小橼"},
      {"/x/state", std::nullopt, "/x/state/qor-desktop", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // An absolute state directory wins over the home; otherwise .local/state under the home is
    // used, and with neither there is no folder. A slash at the end of either input is not doubled
    // in the result.
    EXPECT_EQ(xdg_log_folder(c.state, c.home, "qor-desktop"), c.xdg)
        << c.state.value_or("(unset)") << " " << c.home.value_or("(unset)");
    // Both functions take their inputs as arguments, so each system can check the other's rule
    // too. This one has no use for the state directory: a row with only that set expects nothing
    // here.
    EXPECT_EQ(macos_log_folder(c.home, "Tessaloom 小橼"), c.macos) << c.home.value_or("(unset)");
  }
}

TEST(Translocated, OnlyTheSystemsTranslocationMountUnderVarFolders) {
  const std::string app = "/Tessaloom 小橼.app/Contents/MacOS/Tessaloom 小橼";
  // The part of the path below var/folders, shared by the cases so that they differ only in what
  // stands before it.
  const std::string mount = "/x7/c0ffee/T/AppTranslocation/6B1A0E2C-0D4F-4C1E-9E5B-2B1E4A8F2C11/d";
  struct Case {
    std::string path;
    bool translocated;
  } cases[] = {
      {"/private/var/folders" + mount + app, true},
      {"/var/folders" + mount + app, true},
      {"/Applications" + app, false},
      {"/Users/a/Downloads" + app, false},
      // The name alone, elsewhere, is just a folder someone named so.
      {"/Users/a/AppTranslocation/d" + app, false},
      {"/private/var/folders/x7/c0ffee/T/NotAppTranslocation/d" + app, false},
      {"/private/var/folders/x7/c0ffee/T/AppTranslocationX/d" + app, false},
      {"/private/tmp/var/folders" + mount + app, false},
      {"", false},
  };
  // Two things must hold together: the path starts with /var/folders or /private/var/folders, and
  // AppTranslocation is a whole component of it. /private/tmp/var/folders fails the first,
  // NotAppTranslocation and AppTranslocationX the second.
  for (const auto& c : cases) EXPECT_EQ(translocated(c.path), c.translocated) << c.path;
}

// Only a directory marked as the client's own may be replaced (on macOS: an ".app" holding the
// executable in Contents/MacOS); everything else is a folder the updater must leave alone, whatever
// it holds.
TEST(BundleOwner, OnlyTheClientsOwnDirectoryIsItsOwn) {
  constexpr std::string_view id = "cn.vemora.qor.desktop";
  // A complete mark, ending in a line break. The oversized case appends 5000 '#' to it, which form
  // one more comment line, so only the size can be the reason it is refused.
  const std::string self =
      "product=Tessaloom 小橼\nidentifier=cn.vemora.qor.desktop\nmanaged-by=self\n";
  const std::string app = "Tessaloom 小橼.app", in_app = app + "/Contents/MacOS/Tessaloom 小橼";
  struct Case {
    const char* what;
    std::optional<std::string> mark;  // the mark's text, beside the executable; nothing: no mark
    // Each case carries the answer for both systems, because the mark decides on Linux and the
    // shape of the path on macOS. The same files can therefore belong to the client on one and to
    // nobody on the other.
    BundleOwner on_linux, on_macos;
    // Empty stands for the test's directory itself.
    std::string bundle = "";  // in the test's directory
    std::string executable = "qor-desktop";
  } cases[] = {
      {"marked, self-managed", self, BundleOwner::self, BundleOwner::none},
      {"with comments, no final line break",
       "# the client's own\n\nidentifier=cn.vemora.qor.desktop\nmanaged-by=self", BundleOwner::self,
       BundleOwner::none},
      {"installed by a package manager", "identifier=cn.vemora.qor.desktop\nmanaged-by=dpkg\n",
       BundleOwner::package_manager, BundleOwner::none},
      {"no mark: a shared or build folder", std::nullopt, BundleOwner::none, BundleOwner::none},
      {"another product's mark", "identifier=cn.vemora.other\nmanaged-by=self\n", BundleOwner::none,
       BundleOwner::none},
      {"identifier only by prefix", "identifier=cn.vemora.qor.desktop2\nmanaged-by=self\n",
       BundleOwner::none, BundleOwner::none},
      {"no identifier", "managed-by=self\n", BundleOwner::none, BundleOwner::none},
      {"no manager", "identifier=cn.vemora.qor.desktop\n", BundleOwner::none, BundleOwner::none},
      {"empty manager", "identifier=cn.vemora.qor.desktop\nmanaged-by=\n", BundleOwner::none,
       BundleOwner::none},
      {"a line that is no key", "identifier=cn.vemora.qor.desktop\nmanaged-by=self\nself\n",
       BundleOwner::none, BundleOwner::none},
      {"blank", "", BundleOwner::none, BundleOwner::none},
      {"too big to be a mark", self + std::string(5000, '#'), BundleOwner::none, BundleOwner::none},
      {"an application bundle", std::nullopt, BundleOwner::none, BundleOwner::self, app, in_app},
      {"a bundle, marked as well", self, BundleOwner::none, BundleOwner::self, app, in_app},
      {"a bundle's name, the executable not in Contents/MacOS", std::nullopt, BundleOwner::none,
       BundleOwner::none, app, app + "/qor-desktop"},
      {"Contents/MacOS in a folder that is no bundle", std::nullopt, BundleOwner::none,
       BundleOwner::none, "Applications", "Applications/Contents/MacOS/qor-desktop"},
      {"a name that only starts like a bundle", std::nullopt, BundleOwner::none, BundleOwner::none,
       app + ".old", app + ".old/Contents/MacOS/Tessaloom 小橼"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that no mark from an earlier one is found.
    test::TempDir dir;
    const auto bundle = c.bundle.empty() ? dir.path() : dir / c.bundle;
    const auto executable = dir / c.executable;
    test::write_file(executable, "the client");
    // Beside the executable, not at the top of the bundle: for the application bundle the mark
    // lands in Contents/MacOS.
    if (c.mark) test::write_file(executable.parent_path() / std::string(kAppDirMark), *c.mark);
    EXPECT_EQ(bundle_owner(bundle.string(), executable.string(), id),
              test::kMacOS ? c.on_macos : c.on_linux);
  }

  // The mark's own file, on Linux.
  const BundleOwner marked = test::kMacOS ? BundleOwner::none : BundleOwner::self;
  test::TempDir dir;
  // Only a path: no executable is written here, and the answer must not depend on one being there.
  const auto exe = dir / "qor-desktop";
  test::write_file(dir / "real-mark", self);
  // The target holds a valid mark, so a refusal can only come from the entry being a link.
  std::filesystem::create_symlink(dir / "real-mark", dir / std::string(kAppDirMark));
  EXPECT_EQ(bundle_owner(dir.path(), exe, id), BundleOwner::none) << "a link to a mark";
  std::filesystem::remove(dir / std::string(kAppDirMark));
  std::filesystem::create_directory(dir / std::string(kAppDirMark));
  EXPECT_EQ(bundle_owner(dir.path(), exe, id), BundleOwner::none) << "a directory";
  std::filesystem::remove(dir / std::string(kAppDirMark));
  // The same text as a regular file is accepted on Linux, which shows that the two refusals above
  // came from the kind of entry and not from its content.
  test::write_file(dir / std::string(kAppDirMark), self);
  EXPECT_EQ(bundle_owner(dir.path(), exe, id), marked);
  // The mark speaks for the directory that holds the executable itself, nothing above it.
  EXPECT_EQ(bundle_owner(dir.path(), dir / "sub" / "qor-desktop", id), BundleOwner::none);
  EXPECT_EQ(bundle_owner(dir.path(), "/usr/bin/qor-desktop", id), BundleOwner::none);
}

// Empty when the directory cannot be read, which no real working directory equals.
std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(ThreadDirectory, MovesTheCallingThreadOnly) {
  test::TempDir dir;
  const std::string before = cwd();
  // Filled in by the thread and read only after join(), so there is no race. The checks stay
  // outside because a failing ASSERT inside the lambda would leave only the lambda, not the test.
  std::string inside;
  Status moved;
  std::thread([&] {
    moved = chdir_this_thread(dir.path());
    inside = cwd();
  }).join();
  ASSERT_TRUE(moved.ok()) << moved.error();
  // getcwd gives a path with its links resolved, so this holds only if the temporary directory's
  // path contains none.
  EXPECT_EQ(inside, dir.path());
  // A plain chdir() moves the whole process, and this comparison would then fail.
  EXPECT_EQ(cwd(), before);

  std::thread([&] { moved = chdir_this_thread(dir / "missing"); }).join();
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(cwd(), before);
}

// One step that swaps two directories, or two entries of different kinds; a missing side or
// another file system changes nothing.
TEST(Exchange, SwapsTwoEntriesInOneStepOrChangesNothing) {
  test::TempDir dir;
  // Rebuilds both sides from whatever the last step left, be it a file or a directory. Each side's
  // v holds its own letter and only b has the folder deeper, so a swap can be told from a copy of
  // one file.
  const auto reset = [&] {
    std::filesystem::remove_all(dir.path() / "a");
    std::filesystem::remove_all(dir.path() / "b");
    std::filesystem::create_directories(dir.path() / "a");
    test::write_file(dir.path() / "a" / "v", "a");
    std::filesystem::create_directories(dir.path() / "b" / "deeper");
    test::write_file(dir.path() / "b" / "v", "b");
  };
  reset();
  const std::string a = dir / "a", b = dir / "b";
  auto swapped = exchange(a, b);
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  // Success alone is not enough: the call can return without an error and still say through its
  // value that nothing was swapped.
  ASSERT_TRUE(*swapped) << "tmpfs and ext4 have the exchange";
  EXPECT_EQ(test::read_file(dir.path() / "a" / "v"), "b");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "deeper"));
  EXPECT_EQ(test::read_file(dir.path() / "b" / "v"), "a");

  // After the first swap, a holds the tree made as b, and b the one made as a. Here b becomes a
  // plain file, so the second swap must leave that file at a and the tree whose v reads "b" at b.
  std::filesystem::remove_all(dir.path() / "b");
  test::write_file(dir.path() / "b", "a file");
  swapped = exchange(a, b);
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  EXPECT_EQ(test::read_file(dir.path() / "a"), "a file");
  EXPECT_EQ(test::read_file(dir.path() / "b" / "v"), "b");

  struct Case {
    const char* what;
    // An empty error means that the call must fail but its text is not compared.
    std::string from, to, error;
  } cases[] = {
      {"missing first", dir / "missing", b, "No such file or directory (os error 2)"},
      {"missing second", a, dir / "missing", "No such file or directory (os error 2)"},
      {"another file system", a, "/proc/self", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The swap of a file above left a as a file, so the trees are needed again before the first
    // case, and each later case starts from the same state.
    reset();
    const auto got = exchange(c.from, c.to);
    ASSERT_FALSE(got.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error);
    }
    // Both sides are read in every case, even when the call named only one of them, since a failed
    // exchange must not have moved either.
    EXPECT_EQ(test::read_file(dir.path() / "a" / "v"), "a");
    EXPECT_EQ(test::read_file(dir.path() / "b" / "v"), "b");
  }
}

}  // namespace
}  // namespace qor::platform
