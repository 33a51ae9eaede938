// Downloads land in the download folder only, under a name no file had, and a failed one leaves
// nothing under its final name.
#include "shell/downloads.h"

#include <gtest/gtest.h>

#include <string>

#include "files.h"

namespace qor::shell {
namespace {

TEST(Downloads, SuggestedNamesAreMadeSafe) {
  const std::string long_name = std::string(300, 'a') + ".pdf";
  const std::string long_chinese = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "中";
    return s;
  }();
  const struct {
    std::string suggested, safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"季度计划.xlsx", "季度计划.xlsx"},
      {"../../etc/passwd", "passwd"},
      {"/etc/passwd", "passwd"},
      {"a/b\\c.txt", "c.txt"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {".bashrc", "bashrc"},
      {"...hidden.txt", "hidden.txt"},
      {"  spaced.txt  ", "spaced.txt"},
      {"trailing.", "trailing"},
      {"a\nb\rc\x01\x7f.txt", "abc.txt"},
      {"\xff\xfe.txt", "\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      {long_name, std::string(196, 'a') + ".pdf"},
      {long_chinese, long_chinese.substr(0, 198)},  // whole characters only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.suggested), c.safe) << c.suggested;
  }
}

TEST(Downloads, ANameIsNeverTakenFromAnExistingFile) {
  test::TempDir dir;
  const std::string folder = (dir / "Downloads").string();  // made when missing
  test::write_file(dir / "Downloads/report.pdf", "mine");
  test::write_file(dir / "Downloads/report (1).pdf", "mine too");
  // A dangling link is a name in use as well; it is never followed.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "Downloads/report (2).pdf");

  const auto d = reserve_download(folder, "report.pdf");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->path, folder + "/report (3).pdf");
  EXPECT_EQ(d->partial, folder + "/.report (3).pdf.part");
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  EXPECT_EQ(test::read_file(dir / "Downloads/report.pdf"), "mine");

  // A second download of the same name while the first is under way gets a name of its own.
  const auto second = reserve_download(folder, "report.pdf");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, folder + "/report (4).pdf");

  test::write_file(d->partial, "the bytes");
  ASSERT_TRUE(complete_download(*d).ok());
  EXPECT_EQ(test::read_file(d->path), "the bytes");
  EXPECT_FALSE(std::filesystem::exists(d->partial));

  discard_download(*second);
  EXPECT_FALSE(std::filesystem::exists(second->path));
  EXPECT_FALSE(std::filesystem::exists(second->partial));
}

TEST(Downloads, AFailedDownloadLeavesNothingUnderItsName) {
  test::TempDir dir;
  const auto d = reserve_download(dir.path().string(), "big.iso");
  ASSERT_TRUE(d.ok());
  test::write_file(d->partial, "half of it");
  discard_download(*d);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Whatever took the name meanwhile is not ours to remove.
  const auto again = reserve_download(dir.path().string(), "big.iso");
  ASSERT_TRUE(again.ok());
  test::write_file(again->path, "someone else's");
  discard_download(*again);
  EXPECT_EQ(test::read_file(again->path), "someone else's");
}

TEST(Downloads, AFolderThatCannotBeMadeIsAClearError) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  const auto d = reserve_download((dir / "file/Downloads").string(), "a.txt");
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().find("(os error "), std::string::npos) << d.error();
}

}  // namespace
}  // namespace qor::shell
