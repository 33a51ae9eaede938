// Downloads: what the web view cannot show and download links land in the user's download folder,
// under names that stay inside it and never replace a file.
#include <gtest/gtest.h>

#include "client.h"

namespace qor::test {
namespace {

const char* kPage = R"(<!doctype html><title>files</title>
<a id="hostile" download="../../evil&#9;.txt" href="/report">hostile</a>
<a id="binary" href="/data.bin">binary</a>)";

TEST(Downloads, LandInTheDownloadFolderUnderSafeNewNames) {
  TempDir root;
  Xvfb x(1280, 800);
  HttpServer pages(html_pages({{"/", kPage}}));
  pages.answer("/report", {200, "the report", "text/plain"});
  pages.answer("/data.bin", {200,
                             std::string("\x7f"
                                         "ELF\x01\x02",
                                         6),
                             "application/octet-stream"});
  // The user's own download folder, as xdg-user-dirs names it.
  write_file(root / "xdg-config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  const fs::path folder = root / "user/Fetched";
  write_file(folder / "data.bin", "already here");
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("server", pages.url()));
  Client client({x.display(), root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "the page"));

  client.click("#hostile");
  ASSERT_TRUE(
      client.process().wait_output("[qor-desktop] 已下载: " + (folder / "evil_.txt").string()));
  EXPECT_EQ(read_file(folder / "evil_.txt"), "the report");

  // Not a page the web view can show: saved, not fetched and dropped, and the page stays.
  client.click("#binary");
  ASSERT_TRUE(
      client.process().wait_output("[qor-desktop] 已下载: " + (folder / "data (1).bin").string()));
  EXPECT_EQ(read_file(folder / "data (1).bin"), std::string("\x7f"
                                                            "ELF\x01\x02",
                                                            6));
  EXPECT_EQ(read_file(folder / "data.bin"), "already here");
  EXPECT_EQ(client.main_view()["url"], pages.url());

  // Nothing else anywhere: no partial files, nothing outside the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data (1).bin", "data.bin", "evil_.txt"}));
  EXPECT_FALSE(fs::exists(root / "evil_.txt"));
  EXPECT_FALSE(fs::exists(root / "user/evil_.txt"));
}

}  // namespace
}  // namespace qor::test
