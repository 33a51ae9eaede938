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
