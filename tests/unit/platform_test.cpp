// The platform layer's own logic: the application directory from the executable path, and a
// working directory that stays with one thread.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "files.h"

namespace qor::platform {
namespace {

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

// Only a directory marked as the client's own may be replaced; everything else is a folder the
// updater must leave alone, whatever it holds.
TEST(BundleOwner, OnlyAMarkNamingThisClientMakesTheDirectoryItsOwn) {
  constexpr std::string_view id = "cn.vemora.qor.desktop";
  const std::string self =
      "product=Tessaloom 小橼\nidentifier=cn.vemora.qor.desktop\nmanaged-by=self\n";
  struct Case {
    const char* what;
    std::optional<std::string> mark;  // the mark's text; nothing: no mark
    BundleOwner owner;
  } cases[] = {
      {"marked, self-managed", self, BundleOwner::self},
      {"with comments, no final line break",
       "# the client's own\n\nidentifier=cn.vemora.qor.desktop\nmanaged-by=self",
       BundleOwner::self},
      {"installed by a package manager", "identifier=cn.vemora.qor.desktop\nmanaged-by=dpkg\n",
       BundleOwner::package_manager},
      {"no mark: a shared or build folder", std::nullopt, BundleOwner::none},
      {"another product's mark", "identifier=cn.vemora.other\nmanaged-by=self\n",
       BundleOwner::none},
      {"identifier only by prefix", "identifier=cn.vemora.qor.desktop2\nmanaged-by=self\n",
       BundleOwner::none},
      {"no identifier", "managed-by=self\n", BundleOwner::none},
      {"no manager", "identifier=cn.vemora.qor.desktop\n", BundleOwner::none},
      {"empty manager", "identifier=cn.vemora.qor.desktop\nmanaged-by=\n", BundleOwner::none},
      {"a line that is no key", "identifier=cn.vemora.qor.desktop\nmanaged-by=self\nself\n",
       BundleOwner::none},
      {"blank", "", BundleOwner::none},
      {"too big to be a mark", self + std::string(5000, '#'), BundleOwner::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::write_file(dir / "qor-desktop", "the client");
    if (c.mark) test::write_file(dir / std::string(kAppDirMark), *c.mark);
    EXPECT_EQ(bundle_owner(dir.path(), dir / "qor-desktop", id), c.owner);
  }

  test::TempDir dir;
  const auto exe = dir / "qor-desktop";
  test::write_file(dir / "real-mark", self);
  std::filesystem::create_symlink(dir / "real-mark", dir / std::string(kAppDirMark));
  EXPECT_EQ(bundle_owner(dir.path(), exe, id), BundleOwner::none) << "a link to a mark";
  std::filesystem::remove(dir / std::string(kAppDirMark));
  std::filesystem::create_directory(dir / std::string(kAppDirMark));
  EXPECT_EQ(bundle_owner(dir.path(), exe, id), BundleOwner::none) << "a directory";
  std::filesystem::remove(dir / std::string(kAppDirMark));
  test::write_file(dir / std::string(kAppDirMark), self);
  EXPECT_EQ(bundle_owner(dir.path(), exe, id), BundleOwner::self);
  // The mark speaks for the directory that holds the executable itself, nothing above it.
  EXPECT_EQ(bundle_owner(dir.path(), dir / "sub" / "qor-desktop", id), BundleOwner::none);
  EXPECT_EQ(bundle_owner(dir.path(), "/usr/bin/qor-desktop", id), BundleOwner::none);
}

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(ThreadDirectory, MovesTheCallingThreadOnly) {
  test::TempDir dir;
  const std::string before = cwd();
  std::string inside;
  Status moved;
  std::thread([&] {
    moved = chdir_this_thread(dir.path());
    inside = cwd();
  }).join();
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(inside, dir.path());
  EXPECT_EQ(cwd(), before);

  std::thread([&] { moved = chdir_this_thread(dir / "missing"); }).join();
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(cwd(), before);
}

}  // namespace
}  // namespace qor::platform
