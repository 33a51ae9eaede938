// Directories made, found and removed through the POSIX calls: links are never followed out.
#include "common/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "files.h"
#include "process.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a link counts by itself. A check that follows links would report a dangling
// one as absent and miss a link left behind.
bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(FileSystem, RemovesATreeButNothingItsLinksPointTo) {
  struct Case {
    const char* name;
    // Builds the victim, whose path does not exist yet. The last row creates nothing: removing a
    // missing path must succeed.
    std::function<void(const fs::path& victim, const fs::path& outside)> make;
  } cases[] = {
      {"a file", [](auto& v, auto&) { test::write_file(v, "x"); }},
      {"an empty directory", [](auto& v, auto&) { fs::create_directory(v); }},
      {"a nested tree",
       [](auto& v, auto&) {
         test::write_file(v / "Contents/MacOS/client", "x");
         test::write_file(v / "Contents/.hidden", "x");
         test::write_file(v / "Contents/Resources/read-only", "x");
         // On POSIX, unlinking needs write permission on the directory, not on the file, so a
         // read-only file must not stop the removal.
         fs::permissions(v / "Contents/Resources/read-only", fs::perms::owner_read);
         fs::create_directories(v / "a/b/c/d/e");
       }},
      {"links inside to a directory and a file outside",
       [](auto& v, auto& out) {
         test::write_file(v / "inner/file", "x");
         fs::create_directory_symlink(out, v / "inner/to-dir");
         fs::create_symlink(out / "keep.txt", v / "to-file");
         // The target is never created, so the removal has to work on the link without resolving
         // it.
         fs::create_symlink(v / "nowhere", v / "dangling");
       }},
      {"itself a link to a directory outside",
       [](auto& v, auto& out) { fs::create_directory_symlink(out, v); }},
      {"a dangling link", [](auto& v, auto& out) { fs::create_symlink(out / "gone", v); }},
      {"nothing", [](auto&, auto&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path victim = dir / "victim", outside = dir / "outside";
    // The witness: each row's links lead to this directory or into it, or nowhere, and the file
    // must still be readable afterwards.
    test::write_file(outside / "keep.txt", "kept");
    c.make(victim, outside);

    const Status removed = remove_tree(victim.string());
    EXPECT_TRUE(removed.ok()) << removed.error();
    EXPECT_FALSE(present(victim));
    EXPECT_EQ(test::read_file(outside / "keep.txt"), "kept");
  }
}

TEST(FileSystem, RemovingBelowAFileSaysWhy) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  // Unlike a missing path, one that runs through a regular file is an error.
  EXPECT_EQ(remove_tree((dir / "file/inside").string()).error(), "Not a directory (os error 20)");
  EXPECT_EQ(test::read_file(dir / "file"), "x");
}

// The rows share one directory, so their order matters: the second finds what the first made, and
// "a/b/d/" adds to it.
TEST(FileSystem, MakesEveryMissingDirectory) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  struct Case {
    std::string path;
    std::string error;  // empty: made, and a directory now
  } cases[] = {
      {"a/b/c", ""},
      {"a/b/c", ""},  // again: already there
      {"a/b/d/", ""},
      {"link/inner", ""},
      {"file", "Not a directory (os error 20)"},
      {"file/below", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Status made = make_directories((dir / c.path).string());
    EXPECT_EQ(made.ok() ? "" : made.error(), c.error);
    if (c.error.empty()) {
      EXPECT_TRUE(fs::is_directory(dir / c.path));
    }
  }
  // Made through the link, the directory ends up in its target, so a link to a directory serves as
  // a parent.
  EXPECT_TRUE(fs::is_directory(dir / "real/inner"));
}

// TMPDIR comes before TMP. If the first one set names a missing directory, the result is "/tmp"
// and the next variable is not tried.
TEST(FileSystem, TemporaryDirectoryFromTheEnvironment) {
  test::TempDir dir;
  const std::string here = dir.path().string(), missing = (dir / "missing").string();
  struct Case {
    std::optional<std::string> tmpdir, tmp;
    std::string expected;
  } cases[] = {
      {here, std::nullopt, here},
      {std::nullopt, here, here},
      {missing, here, "/tmp"},  // the first one set decides
      {std::nullopt, std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv tmpdir("TMPDIR", c.tmpdir), tmp("TMP", c.tmp);
    // Held unset so that values from the surrounding environment cannot affect the result.
    test::ScopedEnv temp("TEMP", std::nullopt), tempdir("TEMPDIR", std::nullopt);
    EXPECT_EQ(temp_directory(), c.expected);
  }
}

TEST(FileSystem, TemporaryDirectoriesAreNewAndPrivate) {
  test::TempDir dir;
  // Same parent and prefix twice, so the names can differ only in what the function adds.
  const auto first = make_temp_directory(dir.path().string(), ".qor-");
  const auto second = make_temp_directory(dir.path().string(), ".qor-");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->starts_with(dir.path().string() + "/.qor-"));
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0700 gives access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A missing parent is reported, not created.
  EXPECT_EQ(make_temp_directory((dir / "missing").string(), "x").error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qor
