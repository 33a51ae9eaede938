// The update as a person sees it: a client installed in a scratch directory, a feed made by the
// release tool on 127.0.0.1, and a granted workspace page that asks for the install and hears its
// progress.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client.h"

namespace qor::test {
namespace {

std::string base64_of(const fs::path& file) {
  std::string out;
  EXPECT_EQ(run_command({"base64", "-w0", file.string()}, {}, &out), 0);
  return out;
}

// Names, sizes and contents of an install directory, to show it did not change.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = read_file(e.path());
  return out;
}

class Update : public testing::Test {
 protected:
  void SetUp() override {
    // The client as installed: its own directory is the bundle the update replaces.
    fs::create_directories(install_);
    fs::copy_file(QOR_DESKTOP_BIN, install_ / "qor-desktop");

    // The new build: the same program, which now reports version 0.2.2 as a release build would.
    const fs::path bundle = root_.path() / "build" / "qor-desktop-0.2.2";
    fs::create_directories(bundle);
    fs::copy_file(QOR_DESKTOP_BIN, bundle / "qor-desktop.bin");
    write_file(bundle / "qor-desktop",
               "#!/bin/sh\nQOR_TEST_VERSION=0.2.2 exec \"$(dirname \"$0\")/qor-desktop.bin\" "
               "\"$@\"\n");
    fs::permissions(bundle / "qor-desktop", fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);

    const fs::path keys = root_.path() / "keys";
    fs::create_directories(keys);
    ASSERT_EQ(run_command({"minisign", "-G", "-W", "-p", (keys / "k.pub").string(), "-s",
                           (keys / "k.key").string()},
                          {}),
              0);
    ASSERT_EQ(
        run_command({QOR_RELEASE_TOOL, "--bundle", bundle.string(), "--version", "0.2.2",
                     "--base-url", "http://" + site_.host() + "/releases", "--key",
                     (keys / "k.key").string(), "--out", releases_.string(), "--notes",
                     "更快的启动", "--platform", "linux-x86_64", "--platform", "darwin-x86_64"},
                    {}),
        0);
    key_file_ = keys / "k.key";
    public_key_ = base64_of(keys / "k.pub");
    package_ = releases_ / "qor-desktop-0.2.2.tar.gz";
    ASSERT_TRUE(fs::exists(package_));
    write_file(mode_file(), mode_record("server", workspace_.url()));
  }

  void TearDown() override {
    // A client started by the update is nobody's child here: end it by its executable's path.
    if (DIR* proc = opendir("/proc")) {
      while (const dirent* d = readdir(proc)) {
        const pid_t pid = std::atoi(d->d_name);
        if (pid <= 0) continue;
        std::error_code ec;
        const auto exe = fs::read_symlink("/proc/" + std::string(d->d_name) + "/exe", ec);
        if (!ec && exe.string().starts_with(install_.string() + "/")) kill(pid, SIGKILL);
      }
      closedir(proc);
    }
    client_.reset();
  }

  bool start() {
    const std::string origin = workspace_.url().substr(0, workspace_.url().size() - 1);
    client_ = std::make_unique<Client>(Client::Options{x_.display(),
                                                       root_.path(),
                                                       install_ / "qor-desktop",
                                                       {{"QOR_TEST_VERSION", "0.2.1"},
                                                        {"QOR_TEST_UPDATE_HOST", site_.host()},
                                                        {"QOR_TEST_UPDATE_PUBLIC_KEY", public_key_},
                                                        {"QOR_TEST_ACCESS_GRANTS", origin}}});
    return client_->ready() &&
           client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                             "the workspace") &&
           client_->process().wait_output("[qor-desktop] 发现新版本 0.2.2");
  }
  fs::path mode_file() const { return home_of(root_.path()) / "desktop-mode.json"; }

  TempDir root_;
  fs::path install_ = root_.path() / "install dir";
  fs::path releases_ = root_.path() / "site" / "releases";
  HttpServer site_{root_.path() / "site"};
  Workspace workspace_;
  Xvfb x_{1024, 768};
  fs::path key_file_;
  std::string public_key_;
  fs::path package_;
  std::unique_ptr<Client> client_;
};

TEST_F(Update, TheWorkspaceInstallsTheNewReleaseAndTheNewBuildRuns) {
  ASSERT_TRUE(start());
  EXPECT_EQ(client_->eval("return await window.__QOR__.invoke('check_update', {});"),
            json::parse(R"({"status":"available","version":"0.2.2","notes":"更快的启动",
                            "current":"0.2.1"})"));
  // The call is never answered: the client restarts.
  client_->eval(
      "window.__QOR__.invoke('check_update', {install: true}).then("
      "  (v) => navigator.sendBeacon('/report', 'answered ' + JSON.stringify(v)),"
      "  (e) => navigator.sendBeacon('/report', 'failed ' + e));"
      "return 0;");
  EXPECT_EQ(client_->process().wait_exit(60s), 0) << client_->process().out();
  const std::string log = client_->process().out();
  EXPECT_NE(
      log.find("[qor-desktop] 用户确认，开始下载安装 0.2.2\n[qor-desktop] 开始下载更新包 http://" +
               site_.host() +
               "/releases/qor-desktop-0.2.2.tar.gz\n[qor-desktop] "
               "更新包下载完成，字节数 " +
               std::to_string(fs::file_size(package_)) + "\n"),
      std::string::npos)
      << log;

  // The directory holds the new build, and the new build is what runs now.
  EXPECT_TRUE(read_file(install_ / "qor-desktop").starts_with("#!/bin/sh\nQOR_TEST_VERSION=0.2.2"));
  EXPECT_TRUE(fs::exists(install_ / "qor-desktop.bin"));
  ASSERT_TRUE(client_->process().wait_output("[qor-desktop] 已是最新版本"));
  ASSERT_TRUE(wait_until(
      [&] { return client_->state().value("webviews", json::object()).contains("main"); },
      "the new client's window"));
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the workspace in the new client"));
  EXPECT_EQ(client_->eval("return await window.__QOR__.invoke('check_update', {});"),
            json::parse(R"({"status":"current","version":null,"notes":null,"current":"0.2.2"})"));
  EXPECT_TRUE(workspace_.reports().empty());
}

TEST_F(Update, A404OrATamperedPackageLeavesTheOldClientRunningAndUntouched) {
  const auto before = contents(install_);
  ASSERT_TRUE(start());
  const std::string call =
      "try { return {ok: await window.__QOR__.invoke('check_update', {install: true})}; }"
      "catch (e) { return {error: e}; }";

  const std::string packed = read_file(package_);
  fs::remove(package_);
  EXPECT_EQ(client_->eval(call),
            json({{"error", "`Download request failed with status: 404 Not Found`"}}));

  std::string tampered = packed;
  tampered[tampered.size() / 2] ^= 0x01;
  write_file(package_, tampered);
  EXPECT_EQ(client_->eval(call), json({{"error", "The signature verification failed"}}));

  EXPECT_TRUE(client_->process().running());
  EXPECT_EQ(contents(install_), before);
  // Still the old client, and still serving its page.
  EXPECT_EQ(client_->eval("return await window.__QOR__.invoke('check_update', {});")["current"],
            "0.2.1");
  const std::string out = client_->process().out();
  std::size_t lines = 0;
  for (auto at = out.find("用户确认，开始下载安装 0.2.2"); at != std::string::npos;
       at = out.find("用户确认，开始下载安装 0.2.2", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
}

TEST_F(Update, AnOlderReleaseOfferedAsNewIsRefusedAndOnlyTheGrantedPageHearsTheDownload) {
  // Release 0.2.0, correctly signed, offered by the feed as 0.2.2.
  const fs::path old_bundle = root_.path() / "build" / "qor-desktop-0.2.0";
  fs::create_directories(old_bundle);
  write_file(old_bundle / "qor-desktop", "#!/bin/sh\nexit 3\n");
  const fs::path made = root_.path() / "old-release";
  ASSERT_EQ(run_command({QOR_RELEASE_TOOL, "--bundle", old_bundle.string(), "--version", "0.2.0",
                         "--base-url", "http://" + site_.host() + "/releases", "--key",
                         key_file_.string(), "--out", made.string(), "--platform", "linux-x86_64"},
                        {}),
            0);
  fs::copy_file(made / "qor-desktop-0.2.0.tar.gz", releases_ / "qor-desktop-0.2.0.tar.gz");
  json manifest = json::parse(read_file(releases_ / "latest.json"));
  for (auto& [key, entry] : manifest["platforms"].items()) {
    entry["url"] = "http://" + site_.host() + "/releases/qor-desktop-0.2.0.tar.gz";
    entry["signature"] = base64_of(made / "qor-desktop-0.2.0.tar.gz.minisig");
  }
  write_file(releases_ / "latest.json", manifest.dump());
  const auto before = contents(install_);
  ASSERT_TRUE(start());

  const std::string listen =
      "window.__heard = [];"
      "try { await window.__QOR__.listen('qor:update-progress', (e) => window.__heard.push(e));"
      "      return 'listening'; } catch (e) { return e; }";
  ASSERT_EQ(client_->eval(listen), "listening");
  // A page of another origin, in the panel: granted nothing, so it cannot listen.
  const std::string other = workspace_.other_origin_url("/probe");
  ASSERT_EQ(client_->eval("return await window.__QOR__.invoke('panel_webview_open', {url: " +
                          json(other).dump() + ", x: 0, y: 0, w: 200, h: 100});"),
            nullptr);
  ASSERT_TRUE(wait_until(
      [&] {
        const json views = client_->state().value("webviews", json::object());
        return views.contains("qor-panel") && views["qor-panel"].value("url", "") == other &&
               client_->request({{"op", "eval"},
                                 {"webview", "qor-panel"},
                                 {"js", "return document.readyState;"}})
                       .value("value", "") == "complete";
      },
      "the panel's page"));
  EXPECT_EQ(client_->eval(listen, "qor-panel"), "Command event:subscribe not allowed by ACL");

  EXPECT_EQ(client_->eval("try { return await window.__QOR__.invoke('check_update', "
                          "{install: true}); } catch (e) { return e; }"),
            "The package is signed as version 0.2.0, but the feed offers it as 0.2.2");
  const auto size = fs::file_size(releases_ / "qor-desktop-0.2.0.tar.gz");
  ASSERT_TRUE(
      client_->wait_js("window.__heard.length > 0 && window.__heard.at(-1).payload.received"
                       " === " +
                           std::to_string(size),
                       "the complete download's progress"));
  const json heard = client_->eval("return window.__heard;");
  for (const auto& e : heard) {
    EXPECT_EQ(e["event"], "qor:update-progress");
    EXPECT_EQ(e["payload"]["total"], size);
  }
  EXPECT_EQ(client_->eval("return window.__heard.length;", "qor-panel"), 0);

  EXPECT_TRUE(client_->process().running());
  EXPECT_EQ(contents(install_), before);
  EXPECT_NE(client_->process().out().find("[qor-desktop] 更新包下载完成，字节数 " +
                                          std::to_string(size) + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace qor::test
