// Downloads land in the download folder only, under a name no file had, and a failed, cancelled
// or abandoned one leaves nothing, whenever the engine lets go of it.
#include "shell/downloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_shell.h"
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

// Every name in the folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DownloadCancel, TheNoticesButtonLeavesNothingAndTheEngineCannotWriteIntoAnotherDownload) {
  test::TempDir folder;
  test::FakeShell shell;
  auto& native = shell.backend();
  native.downloads = folder.path().string();
  ASSERT_TRUE(shell.create_window(test::main_window()).ok());
  testing::internal::CaptureStdout();
  const auto big = shell->download_started("big.bin");
  ASSERT_TRUE(big.ok());
  shell->download_progress(*big, 50, 100);
  EXPECT_EQ(native.notices.back().second, "正在下载：big.bin（50%）");
  EXPECT_EQ(native.notice_button, "取消");
  test::write_file(big->partial, "half");

  const auto press = std::exchange(native.notice_pressed, nullptr);
  ASSERT_TRUE(press);
  press();
  EXPECT_EQ(native.cancelled, std::vector<std::string>{big->partial});
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  EXPECT_EQ(native.notices.back().second, "已取消下载：big.bin");
  EXPECT_EQ(native.notice_button, "");
  EXPECT_EQ(shell->close_question(false), std::nullopt);  // nothing runs that closing would cut
  shell->download_progress(*big, 80, 100);                // the engine, not stopped yet
  EXPECT_EQ(native.notices.back().second, "已取消下载：big.bin");

  // The same file again before the engine let go of the first: a name of its own.
  const auto again = shell->download_started("big.bin");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->path, folder.path().string() + "/big (1).bin");
  // The first one's engine wrote on, then ends: what it wrote goes, the second is untouched.
  test::write_file(big->partial, "late");
  test::write_file(again->partial, "second");
  const auto told = native.notices.size();
  shell->download_finished(*big, fail("cancelled"));
  EXPECT_EQ(native.notices.size(), told);  // no failure to tell: the person cancelled it
  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{".big (1).bin.part", "big (1).bin"}));

  // A press that comes after its download finished changes nothing.
  const auto stale = std::exchange(native.notice_pressed, nullptr);
  ASSERT_TRUE(stale);
  shell->download_finished(*again, {});
  stale();
  EXPECT_EQ(test::read_file(again->path), "second");
  EXPECT_EQ(native.cancelled.size(), 1u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[qor-desktop] 已取消下载: " + big->path + "\n"), std::string::npos) << log;
}

// What is left of a download once the engine lets go of it, depending on what the core did
// first: nothing but a finished download in its place; nothing at all of one the person cancelled
// or that was running when the main window closed, whatever the engine does after.
TEST(DownloadFate, NothingOutlivesACancelOrTheMainWindow) {
  enum Before { Running, Cancelled, WindowClosed };
  enum Engine { Lands, LandsNothing, WritesAndFinishes, Fails, Silent };
  const struct {
    const char* name;
    Before before;
    Engine engine;
    bool kept;  // the download is there under its name
  } cases[] = {
      {"running, landed", Running, Lands, true},
      {"running, nothing landed", Running, LandsNothing, false},
      {"cancelled, landed", Cancelled, Lands, false},
      {"cancelled, written", Cancelled, WritesAndFinishes, false},
      {"window closed, landed", WindowClosed, Lands, false},
      {"window closed, written", WindowClosed, WritesAndFinishes, false},
      {"window closed, failed", WindowClosed, Fails, false},
      {"window closed, never heard of again", WindowClosed, Silent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    test::FakeShell shell;
    auto& native = shell.backend();
    native.downloads = folder.path().string();
    ASSERT_TRUE(shell.create_window(test::main_window()).ok());
    testing::internal::CaptureStdout();
    const auto d = shell->download_started("report.pdf");
    ASSERT_TRUE(d.ok());
    if (c.before == Cancelled) native.notice_pressed();
    if (c.before == WindowClosed) {
      ASSERT_TRUE(shell->close_webview("main").ok());
    }
    EXPECT_EQ(native.cancelled.size(), c.before == Running ? 0u : 1u);
    switch (c.engine) {
      case Lands:
        test::write_file(landing_path(*d), "the report");
        shell->download_landed(*d);
        break;
      case LandsNothing:
        shell->download_landed(*d);
        break;
      case WritesAndFinishes:
        test::write_file(d->partial, "the report");
        shell->download_finished(*d, {});
        break;
      case Fails:
        shell->download_finished(*d, fail("cancelled"));
        break;
      case Silent:
        break;
    }
    testing::internal::GetCapturedStdout();
    if (c.kept) {
      EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"report.pdf"});
      EXPECT_EQ(test::read_file(d->path), "the report");
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << names_in(folder.path()).size();
    }
    if (c.engine == LandsNothing) {
      EXPECT_TRUE(native.notices.back().second.starts_with("下载失败：report.pdf"));
    }
  }
}

}  // namespace
}  // namespace qor::shell
