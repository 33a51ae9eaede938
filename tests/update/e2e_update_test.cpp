// The update as a person sees it: the client laid out by `cmake --install` in a scratch prefix,
// a feed made by the release tool on 127.0.0.1, and a granted workspace page that asks for the
// install and hears its progress. And the same release offered to a client in a folder that is
// not its own, on a full disk, and installs ended at each step.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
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

// Every entry under `dir` with its kind, mode, time and bytes (or link target), to show that
// nothing changed.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " ";
    what += S_ISLNK(st.st_mode)   ? fs::read_symlink(e.path()).string()
            : S_ISREG(st.st_mode) ? read_file(e.path())
                                  : "";
    out[e.path().lexically_relative(dir)] = what;
  }
  return out;
}

// Every entry under `dir` with its kind, permission bits and bytes (or link target): what a
// package carries of a tree, times aside.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
    std::string what = std::to_string(st.st_mode) + " ";
    what += S_ISLNK(st.st_mode)   ? fs::read_symlink(e.path()).string()
            : S_ISREG(st.st_mode) ? read_file(e.path())
                                  : "";
    out[e.path().lexically_relative(dir)] = what;
  }
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A Linux release is a directory the client will own after the update: the release tool packs
// only one marked as updated by the client itself.
TEST(ReleaseTool, PacksForLinuxOnlyADirectoryMarkedAsTheClientsOwn) {
  TempDir root;
  struct Case {
    const char* what;
    std::optional<std::string> mark;
    std::string says;
  } cases[] = {
      {"no mark", std::nullopt, "is not a Linux application directory"},
      {"another product", "identifier=cn.vemora.other\nmanaged-by=self\n",
       "does not name cn.vemora.qor.desktop"},
      {"a package manager's", "identifier=cn.vemora.qor.desktop\nmanaged-by=dpkg\n",
       "managed-by=dpkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = root.path() / c.what;
    write_file(dir / "qor-desktop", "#!/bin/sh\n");
    fs::permissions(dir / "qor-desktop", fs::perms::owner_all);
    if (c.mark) write_file(dir / "qor-desktop.appdir", *c.mark);
    Process release(QOR_RELEASE_TOOL,
                    {"--bundle", dir.string(), "--version", "0.2.2", "--base-url",
                     "http://127.0.0.1:9/releases", "--key", (root.path() / "no.key").string(),
                     "--out", (root.path() / "out").string(), "--platform", "linux-x86_64"},
                    {});
    EXPECT_EQ(release.wait_exit(), 2);
    EXPECT_NE(release.err().find(c.says), std::string::npos) << release.err();
    EXPECT_FALSE(fs::exists(root.path() / "out"));
  }
}

class Update : public testing::Test {
 protected:
  void SetUp() override {
    // The client as installed: its application directory, marked as its own, is the bundle the
    // update replaces.
    ASSERT_EQ(run_command({"cmake", "--install", QOR_BUILD_DIR, "--prefix", prefix_.string()}, {}),
              0);
    ASSERT_TRUE(fs::exists(install_ / "qor-desktop.appdir"));

    // The new build: the same program, which now reports version 0.2.2 as a release build would.
    const fs::path bundle = new_bundle_;
    fs::create_directories(bundle);
    fs::copy_file(install_ / "qor-desktop", bundle / "qor-desktop.bin");
    fs::copy_file(install_ / "qor-desktop.appdir", bundle / "qor-desktop.appdir");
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

  bool start(const fs::path& binary, std::map<std::string, std::string> env = {}) {
    env.merge(client_env());
    client_ = std::make_unique<Client>(Client::Options{*desktop_, root_.path(), binary, env});
    return client_->ready() &&
           client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                             "the workspace") &&
           client_->process().wait_output("[qor-desktop] 发现新版本 0.2.2");
  }
  fs::path mode_file() const { return home_of(root_.path()) / "desktop-mode.json"; }
  // As the product is built: no access grant, so no page can hear of the release.
  bool start_ungranted(const fs::path& binary, std::map<std::string, std::string> env = {}) {
    env.insert({"QOR_TEST_ACCESS_GRANTS", ""});
    return start(binary, env);
  }
  // The client's own offer as the window shows it: null while there is none.
  json offer() { return client_->state().value("offer", json()); }
  bool offer_is(const std::function<bool(const json&)>& good, const std::string& what) {
    return wait_until([&] { return good(offer()); }, what);
  }
  // Clicks the middle of one of the offer's buttons, as the driver places it.
  void click_offer(const std::string& button) {
    const json at = offer().value(button + "At", json::array({0, 0, 0, 0}));
    client_->click_at(at[0].get<int>() + at[2].get<int>() / 2,
                      at[1].get<int>() + at[3].get<int>() / 2);
  }
  std::size_t count(const std::string& text) {
    const std::string out = client_->process().out();
    std::size_t n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  std::map<std::string, std::string> client_env() const {
    const std::string origin = workspace_.url().substr(0, workspace_.url().size() - 1);
    return {{"QOR_TEST_VERSION", "0.2.1"},
            {"QOR_TEST_UPDATE_HOST", site_.host()},
            {"QOR_TEST_UPDATE_PUBLIC_KEY", public_key_},
            {"QOR_TEST_ACCESS_GRANTS", origin}};
  }

  TempDir root_;
  fs::path prefix_ = root_.path() / "install prefix";
  fs::path install_ = prefix_ / "lib" / "qor-desktop";
  fs::path releases_ = root_.path() / "site" / "releases";
  fs::path new_bundle_ = root_.path() / "build" / "qor-desktop-0.2.2";
  HttpServer site_{root_.path() / "site"};
  Workspace workspace_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1024, 768);
  fs::path key_file_;
  std::string public_key_;
  fs::path package_;
  std::unique_ptr<Client> client_;
};

TEST_F(Update, TheWorkspaceInstallsTheNewReleaseAndTheNewBuildRuns) {
  ASSERT_TRUE(start(install_ / "qor-desktop"));
  EXPECT_EQ(client_->eval("return await window.__QOR__.invoke('check_update', {});"),
            json::parse(R"({"status":"available","version":"0.2.2","notes":"更快的启动",
                            "current":"0.2.1"})"));
  // The call is never answered: the client restarts.
  client_->eval(
      "window.__QOR__.invoke('check_update', {install: true}).then("
      "  (v) => navigator.sendBeacon('/report', 'answered ' + JSON.stringify(v)),"
      "  (e) => navigator.sendBeacon('/report', 'failed ' + e));"
      "return 0;");
  EXPECT_EQ(client_->process().wait_exit(150s), 0) << client_->process().out();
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
  EXPECT_TRUE(fs::exists(install_ / "qor-desktop.appdir"));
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
  ASSERT_TRUE(start(install_ / "qor-desktop"));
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

// The product as a person meets it: no grant, a plain-http workspace that cannot hear of the
// release. The client offers it itself; the person's unsaved edits are asked about first; one
// click installs it and the new build runs from the application directory.
TEST_F(Update, TheClientOffersTheReleaseItselfAndInstallsItAtOneClick) {
  workspace_.answer("/", {.body = kEditor, .type = "text/html"});
  ASSERT_TRUE(start_ungranted(install_ / "qor-desktop"));
  ASSERT_TRUE(offer_is([](const json& o) { return o.is_object(); }, "the offer"));
  const json shown = offer();
  EXPECT_EQ(shown["title"], "发现新版本 0.2.2");
  EXPECT_EQ(shown["notes"], "更快的启动");
  EXPECT_EQ(shown["install"], "安装并重启");
  EXPECT_EQ(shown["later"], "稍后");
  EXPECT_EQ(shown["message"], "");
  EXPECT_EQ(shown["busy"], false);
  // The workspace can neither hear of it nor reach the client's own calls.
  EXPECT_EQ(client_->eval("try { return await window.__QOR__.invoke('install_update'); }"
                          "catch (e) { return e; }"),
            "Command install_update not allowed by ACL");
  // It stays beside the page: the page still takes the keyboard.
  client_->click("#text");
  ASSERT_TRUE(client_->wait_js("document.activeElement.id === 'text'", "the editor focused"));
  client_->type("unsaved", true);
  ASSERT_TRUE(client_->wait_js("document.getElementById('text').value === 'unsaved'", "typing"));
  ASSERT_TRUE(client_->painted_screenshot(
      screenshot_path(root_.path(), "update-offer.png").string(), "the offer over the page"));

  const auto question = [&] {
    std::vector<std::string> dialogs;
    EXPECT_TRUE(
        wait_until([&] { return !(dialogs = client_->dialogs()).empty(); }, "the leave question"));
    return dialogs.empty() ? std::string() : dialogs[0];
  };
  // Staying on the page starts nothing.
  click_offer("install");
  const std::string stay = question();
  ASSERT_FALSE(stay.empty());
  client_->answer(stay, "Escape");
  ASSERT_TRUE(wait_until([&] { return client_->dialogs().empty(); }, "the question answered"));
  EXPECT_EQ(client_->eval("return document.getElementById('text').value;"), "unsaved");
  EXPECT_EQ(offer().value("busy", true), false);
  EXPECT_EQ(count("用户确认"), 0u);

  // By keyboard this time: F6 reaches the offer, Return chooses its first button.
  client_->answer(client_->window_id(), "F6");
  ASSERT_TRUE(offer_is([](const json& o) { return o.is_object() && o["focus"] == "install"; },
                       "the keyboard on the install button"));
  client_->press({"Return"});
  const std::string leave = question();
  ASSERT_FALSE(leave.empty());
  client_->leave(leave);
  EXPECT_EQ(client_->process().wait_exit(150s), 0) << client_->process().out();
  EXPECT_EQ(count("[qor-desktop] 用户确认，开始下载安装 0.2.2\n"), 1u);

  EXPECT_TRUE(read_file(install_ / "qor-desktop").starts_with("#!/bin/sh\nQOR_TEST_VERSION=0.2.2"));
  ASSERT_TRUE(client_->process().wait_output("[qor-desktop] 已是最新版本"));
  ASSERT_TRUE(client_->wait_url([&](const std::string& u) { return u == workspace_.url(); },
                                "the workspace in the new client"));
  // The new client has nothing to offer.
  EXPECT_TRUE(offer().is_null());
}

// A download that fails says why in the offer and leaves the installed client as it was; "稍后"
// keeps the release away from the periodic checks for the rest of the run; the settings page
// shows the version and the state, and its button checks.
TEST_F(Update, AFailureIsSaidInTheOfferAndLaterKeepsItAwayForTheRun) {
  const auto before = contents(install_);
  fs::remove(package_);
  ASSERT_TRUE(start_ungranted(install_ / "qor-desktop", {{"QOR_TEST_CHECK_INTERVAL_MS", "700"}}));
  ASSERT_TRUE(offer_is([](const json& o) { return o.is_object(); }, "the offer"));
  click_offer("install");
  ASSERT_TRUE(offer_is(
      [](const json& o) {
        return o.is_object() && !o["busy"].get<bool>() &&
               o["message"].get<std::string>().starts_with("更新失败：更新包下载失败");
      },
      "the failure in the offer"));
  EXPECT_NE(offer()["message"].get<std::string>().find("404 Not Found"), std::string::npos);
  EXPECT_TRUE(client_->process().running());
  EXPECT_EQ(contents(install_), before);

  click_offer("later");
  ASSERT_TRUE(offer_is([](const json& o) { return o.is_null(); }, "the offer gone"));
  const std::size_t checks = count("[qor-desktop] 发现新版本 0.2.2");
  ASSERT_TRUE(wait_until([&] { return count("[qor-desktop] 发现新版本 0.2.2") >= checks + 2; },
                         "two more periodic checks"));
  EXPECT_TRUE(offer().is_null());

  client_->press({"ctrl+comma"});
  ASSERT_TRUE(client_->wait_url(
      [](const std::string& u) { return u == "qor://localhost/index.html"; }, "the settings"));
  ASSERT_TRUE(
      client_->wait_js("document.getElementById('version').textContent === '0.2.1' &&"
                       "document.getElementById('update-state').textContent === "
                       "'发现新版本 0.2.2'",
                       "the version and the state"));
  EXPECT_EQ(client_->eval("return document.getElementById('update-install').hidden;"), false);
  EXPECT_EQ(client_->eval("return document.getElementById('update-notes').textContent;"),
            "更快的启动");
  // The person asks: the offer is back, whatever "稍后" said.
  client_->click("#update-check");
  ASSERT_TRUE(offer_is([](const json& o) { return o.is_object(); }, "the offer, asked for"));
  EXPECT_EQ(contents(install_), before);
}

// A company build that grants its workspace, whose page listens: the page's business, and no
// offer of the client's own.
TEST_F(Update, AGrantedListeningPageGetsTheReleaseAndTheClientOffersNothing) {
  workspace_.answer("/", {.body = R"(<!doctype html><title>workspace</title><script>
      window.__heard = [];
      window.__QOR__.listen('qor:update-available', (e) => window.__heard.push(e));
      </script>)",
                          .type = "text/html"});
  ASSERT_TRUE(start(install_ / "qor-desktop"));
  ASSERT_TRUE(client_->wait_js("window.__heard.length > 0", "the page hearing the release"));
  EXPECT_TRUE(offer().is_null());
  // Granted everything a grant gives, it still cannot reach the client's own update calls.
  EXPECT_EQ(client_->eval("try { return await window.__QOR__.invoke('install_update'); }"
                          "catch (e) { return e; }"),
            "Command install_update not found");
  EXPECT_TRUE(offer().is_null());
}

// The build's download limits, lowered through the test settings: a package one byte over the size
// limit is refused, one that drips ends at the deadline; the page hears why and nothing changes.
TEST_F(Update, AnOversizedOrDrippingPackageEndsInItsErrorAndChangesNothing) {
  const auto before = contents(install_);
  const std::string packed = read_file(package_);
  ASSERT_TRUE(
      start(install_ / "qor-desktop", {{"QOR_TEST_UPDATE_MAX_BYTES", std::to_string(packed.size())},
                                       {"QOR_TEST_UPDATE_DEADLINE_SECONDS", "2"}}));
  const std::string call =
      "try { return {ok: await window.__QOR__.invoke('check_update', {install: true})}; }"
      "catch (e) { return {error: e}; }";
  write_file(package_, packed + "x");
  EXPECT_EQ(client_->eval(call), json({{"error", "The update package is larger than the limit of " +
                                                     std::to_string(packed.size()) + " bytes"}}));
  // Without the file, the server's canned answer takes the path.
  fs::remove(package_);
  site_.answer("/releases/qor-desktop-0.2.2.tar.gz", {.flow = HttpServer::Answer::Flow::Drip});
  EXPECT_EQ(client_->eval(call),
            json({{"error", "The update package download did not finish within 2 seconds"}}));
  EXPECT_TRUE(client_->process().running());
  EXPECT_EQ(contents(install_), before);
}

TEST_F(Update, AFolderThatIsNotTheClientsOwnKeepsEveryFileAndTheErrorReachesThePage) {
  // A folder like ~/bin: the client beside other programs, and no mark.
  const fs::path shared = root_.path() / "bin";
  fs::create_directories(shared / "tools");
  fs::copy_file(install_ / "qor-desktop", shared / "qor-desktop");
  write_file(shared / "other-program", "#!/bin/sh\necho other\n");
  fs::permissions(shared / "other-program", fs::perms::owner_all);
  write_file(shared / "tools" / "notes.txt", "someone else's");
  fs::create_symlink("other-program", shared / "other-link");
  const auto before = contents(shared);

  ASSERT_TRUE(start(shared / "qor-desktop"));
  EXPECT_EQ(client_->eval("return await window.__QOR__.invoke('check_update', {});")["status"],
            "available");
  EXPECT_EQ(client_->eval("try { return {ok: await window.__QOR__.invoke('check_update', "
                          "{install: true})}; } catch (e) { return {error: e}; }"),
            json({{"error",
                   "The update cannot be installed here: the client does not run from "
                   "its own application directory, and the folder it runs from may "
                   "hold other programs: " +
                       shared.string()}}));
  EXPECT_TRUE(client_->process().running());
  EXPECT_EQ(contents(shared), before);
  EXPECT_EQ(site_.requests("/releases/qor-desktop-0.2.2.tar.gz"), 0);
  // The client's own offer names the release and how to get it, with no button that would fail.
  ASSERT_TRUE(offer_is([](const json& o) { return o.is_object(); }, "the offer"));
  EXPECT_EQ(offer()["install"], "");
  EXPECT_NE(offer()["message"].get<std::string>().find(shared.string()), std::string::npos);
  EXPECT_EQ(client_->process().out().find("用户确认"), std::string::npos);
}

TEST_F(Update, AnOlderReleaseOfferedAsNewIsRefusedAndOnlyTheGrantedPageHearsTheDownload) {
  // Release 0.2.0, correctly signed, offered by the feed as 0.2.2.
  const fs::path old_bundle = root_.path() / "build" / "qor-desktop-0.2.0";
  fs::create_directories(old_bundle);
  write_file(old_bundle / "qor-desktop", "#!/bin/sh\nexit 3\n");
  fs::permissions(old_bundle / "qor-desktop", fs::perms::owner_all);
  fs::copy_file(install_ / "qor-desktop.appdir", old_bundle / "qor-desktop.appdir");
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
  ASSERT_TRUE(start(install_ / "qor-desktop"));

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

// The application directory on a small file system that the new release does not fit on (a tmpfs
// of the old client's size and a little more, in a mount namespace of the client's own): the
// install fails with a clear error, and the old client stays exactly as it was, alone.
TEST_F(Update, AFullDiskFailsTheInstallAndLeavesTheOldClientByteForByte) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a small file system for the client needs root (a tmpfs in a private mount "
                    "namespace); CI runs as root";
  }
  std::uintmax_t used = 0;
  for (const auto& e : fs::recursive_directory_iterator(install_)) {
    if (e.is_regular_file() && !e.is_symlink()) used += e.file_size();
  }
  const auto quoted = [](const fs::path& path) {
    std::string out = "'";
    for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  const fs::path disk = root_.path() / "small disk";
  fs::create_directories(disk);
  // The client runs from the tmpfs, so the update replaces the copy there.
  const fs::path launcher = root_.path() / "on-small-disk";
  write_file(launcher,
             "#!/bin/sh\nexec unshare --mount --propagation private /bin/sh -c '"
             "mount -t tmpfs -o size=" +
                 std::to_string(used / 1024 + 1024) +
                 "k tmpfs \"$1\" && cp -a \"$2\" \"$1/app\" && exec \"$1/app/qor-desktop\"' "
                 "sh " +
                 quoted(disk) + " " + quoted(install_) + "\n");
  fs::permissions(launcher, fs::perms::owner_all);

  ASSERT_TRUE(start(launcher));
  EXPECT_EQ(client_->eval("try { return {ok: await window.__QOR__.invoke('check_update', "
                          "{install: true})}; } catch (e) { return {error: e}; }"),
            json({{"error", "磁盘空间不足"}}));
  EXPECT_TRUE(client_->process().running());
  // The tmpfs as the client sees it, through its own root.
  const fs::path seen = fs::path("/proc/" + std::to_string(client_->process().pid()) + "/root") /
                        disk.relative_path();
  EXPECT_EQ(contents(seen / "app"), contents(install_));
  EXPECT_EQ(names_in(seen), std::vector<std::string>{"app"});
  EXPECT_TRUE(names_in(disk).empty()) << "the tmpfs is the client's alone";
}

// An install ended at each of its steps, as a forced quit or a power cut ends it: the
// application's directory holds a whole client, old or new, and one ordinary start later nothing
// of the update is left beside it.
struct Interruption {
  const char* step;
  bool without_exchange;  // the system has no exchange: two renames
  bool new_client;        // which client the directory holds after it
};

void PrintTo(const Interruption& row, std::ostream* out) {
  *out << row.step;
}

class InterruptedUpdate : public Update, public testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedUpdate, LeavesAWholeClientAndTheNextStartClearsTheRest) {
  const Interruption& row = GetParam();
  const fs::path folder = install_.parent_path();
  const auto names_before = names_in(folder);
  const auto old_client = contents(install_);
  std::map<std::string, std::string> env = {{"QOR_TEST_INSTALL_STOP_AT", row.step}};
  if (row.without_exchange) env["QOR_TEST_INSTALL_WITHOUT_EXCHANGE"] = "1";
  ASSERT_TRUE(start(install_ / "qor-desktop", env));
  client_->eval("window.__QOR__.invoke('check_update', {install: true}); return 0;");
  EXPECT_EQ(client_->process().wait_exit(150s), 128 + SIGKILL) << client_->process().out();

  if (row.new_client) {
    EXPECT_EQ(files_of(install_), files_of(new_bundle_));
  } else {
    EXPECT_EQ(contents(install_), old_client);
  }
  const auto left = names_in(folder);
  ASSERT_NE(left, names_before) << "the step left nothing to clear";

  // An ordinary start of whichever client is there.
  client_.reset();
  client_ = std::make_unique<Client>(
      Client::Options{*desktop_, root_.path(), install_ / "qor-desktop", client_env()});
  ASSERT_TRUE(client_->ready());
  EXPECT_TRUE(client_->process().wait_output("[qor-desktop] " +
                                             std::string("已清除中断的更新留下的文件夹: ")));
  EXPECT_TRUE(wait_until([&] { return names_in(folder) == names_before; },
                         "the leftovers of the interrupted install to go"));
  EXPECT_TRUE(client_->process().running());
}

INSTANTIATE_TEST_SUITE_P(Steps, InterruptedUpdate,
                         testing::Values(Interruption{"unpacking", false, false},
                                         Interruption{"flushed", false, false},
                                         Interruption{"exchanged", false, true},
                                         Interruption{"moved-in", true, true}),
                         [](const testing::TestParamInfo<Interruption>& info) {
                           std::string name;
                           for (const char* c = info.param.step; *c; ++c)
                             name += *c == '-' ? '_' : *c;
                           return name;
                         });

}  // namespace
}  // namespace qor::test
