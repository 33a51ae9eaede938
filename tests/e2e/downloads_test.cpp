// Downloads: what the web view cannot show and download links land in the user's download folder,
// under names that stay inside it and never replace a file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "client.h"
#include "this_system.h"

namespace qor::test {
namespace {

const char* kPage = R"(<!doctype html><title>files</title>
<a id="hostile" download="../../evil&#9;.txt" href="/report">hostile</a>
<a id="binary" href="/data.bin">binary</a>)";

TEST(Downloads, LandInTheDownloadFolderUnderSafeNewNames) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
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
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "the page"));

  client.click("#hostile");
  ASSERT_TRUE(
      client.process().wait_output("[qor-desktop] 已下载: " + (folder / "evil_.txt").string()));
  EXPECT_EQ(read_file(folder / "evil_.txt"), "the report");
  // Its notice, at the foot of the window, opens the folder.
  ASSERT_TRUE(wait_until(
      [&] {
        return client.state().value("notice", "").starts_with("已下载到“下载”文件夹：evil_.txt");
      },
      "the finished notice"));
  const auto [width, height] = client.window_size();
  client.click_at(width / 2, height - 40);
  const fs::path opened = root.path() / "opener-bin/xdg-open.log";
  ASSERT_TRUE(
      wait_until([&] { return fs::exists(opened) && read_file(opened) == folder.string() + "\n"; },
                 "the folder opened"));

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

// Announces a file of `size` bytes as an attachment, sends the first half at once and never the
// rest: a download that is still running for as long as the test needs.
class TrickleServer {
 public:
  explicit TrickleServer(std::size_t size) : size_(size) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(fd_, 4) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"big.bin\"\r\nContent-Length: " +
            std::to_string(size_) + "\r\n\r\n";
        const std::string half = head + std::string(size_ / 2, 'x');
        (void)!write(c, half.data(), half.size());
        open_.push_back(c);
      }
    });
  }
  ~TrickleServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (const int c : open_) close(c);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }

 private:
  std::size_t size_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> open_;
};

// Every name in `folder`, or none when it does not exist.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(Downloads, ARunningDownloadShowsItsProgressAndAQuitLeavesNothing) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  TrickleServer big(4 << 20);
  HttpServer pages(
      html_pages({{"/", "<!doctype html><a id=big href='" + big.url() + "'>big</a>"}}));
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("server", pages.url()));
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "the page"));
  client.click("#big");
  ASSERT_TRUE(
      wait_until([&] { return client.state().value("notice", "") == "正在下载：big.bin（50%）"; },
                 "the download's progress"));
  // Quitting asks, since the download would be cut short; then nothing of it stays.
  client.press({"ctrl+q"});
  std::vector<std::string> dialogs;
  ASSERT_TRUE(wait_until([&] { return !(dialogs = client.dialogs()).empty(); }, "the question"));
  client.leave(dialogs[0]);
  ASSERT_TRUE(wait_until([&] { return !client.process().running(); }, "the client to end"));
  EXPECT_EQ(names_in(root.path() / "user/Downloads"), std::vector<std::string>{});
}

TEST(Downloads, ARunningDownloadCancelledFromItsNoticeLeavesNothing) {
  TempDir root;
  const auto desktop = start_desktop(1280, 800);
  TrickleServer big(4 << 20);
  HttpServer pages(
      html_pages({{"/", "<!doctype html><a id=big href='" + big.url() + "'>big</a>"}}));
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("server", pages.url()));
  Client client({*desktop, root.path()});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == pages.url(); }, "the page"));
  client.click("#big");
  json button;
  ASSERT_TRUE(wait_until(
      [&] {
        const json state = client.state();
        button = state.value("noticeButton", json());
        return state.value("notice", "") == "正在下载：big.bin（50%）" && button.is_object();
      },
      "the download's notice with its button"));
  EXPECT_EQ(button["text"], "取消");
  const fs::path folder = root.path() / "user/Downloads";
  ASSERT_FALSE(names_in(folder).empty());

  const json at = button["at"];
  client.click_at(at[0].get<int>() + at[2].get<int>() / 2, at[1].get<int>() + at[3].get<int>() / 2);
  ASSERT_TRUE(client.process().wait_output(
      "[qor-desktop] 已取消下载: " + (folder / "big.bin").string() + "\n"));
  ASSERT_TRUE(
      wait_until([&] { return client.state().value("notice", "") == "已取消下载：big.bin"; },
                 "the notice that says so"));
  EXPECT_TRUE(client.state()["noticeButton"].is_null());
  // The engine's own file beside the partial one goes as the engine lets go.
  EXPECT_TRUE(wait_until([&] { return names_in(folder).empty(); }, "an empty folder"))
      << names_in(folder).size();
  EXPECT_EQ(client.main_view()["url"], pages.url());

  // Nothing runs any more, so quitting asks nothing; and nothing turns up afterwards.
  client.press_closing("ctrl+q");
  ASSERT_TRUE(wait_until([&] { return !client.process().running(); }, "the client to end"));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

}  // namespace
}  // namespace qor::test
