// The Linux package as a user meets it: desktop entry and AppStream metadata pass their own
// validators, lintian finds no error in the package, and dpkg installs it into a scratch root
// where the installed client starts, names its window as the desktop entry says, and leaves its
// updates to the package manager.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "client.h"

namespace qor::test {
namespace {

const fs::path kFiles = QOR_PACKAGING_DIR;
const std::string kEntry = "cn.vemora.qor.desktop.desktop";

// Validators are slow on a loaded machine: a limit of minutes, not the usual wait.
int run_slow(const std::vector<std::string>& args, std::string* out) {
  Process p(args[0], {args.begin() + 1, args.end()}, {});
  const int status = p.wait_exit(std::chrono::minutes(4));
  *out = p.out() + p.err();
  return status;
}

fs::path the_package() {
  fs::path found;
  for (const auto& e : fs::directory_iterator(QOR_PACKAGE_OUT)) {
    if (e.path().extension() == ".deb") found = e.path();
  }
  return found;
}

// The value of `key` in the desktop entry's main group.
std::string entry_value(const fs::path& entry, const std::string& key) {
  std::ifstream in(entry);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

TEST(DesktopFiles, PassTheirOwnValidators) {
  std::string out;
  EXPECT_EQ(run_slow({"desktop-file-validate", (kFiles / kEntry).string()}, &out), 0) << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(run_slow({"appstreamcli", "validate", "--no-net",
                      (kFiles / "cn.vemora.qor.desktop.metainfo.xml").string()},
                     &out),
            0)
      << out;
}

TEST(Debian, LintianFindsNoError) {
  const fs::path deb = the_package();
  ASSERT_FALSE(deb.empty()) << "no package in " << QOR_PACKAGE_OUT;
  std::string out;
  EXPECT_EQ(run_slow({"lintian", "--fail-on", "error", deb.string()}, &out), 0) << out;
  EXPECT_EQ(out.find("E: "), std::string::npos) << out;
}

class Installed : public testing::Test {
 protected:
  void SetUp() override {
    deb_ = the_package();
    ASSERT_FALSE(deb_.empty()) << "no package in " << QOR_PACKAGE_OUT;
    // An empty package database of the scratch root's own: the machine's stays untouched.
    for (const char* dir : {"info", "updates", "triggers"}) {
      fs::create_directories(root_ / "var/lib/dpkg" / dir);
    }
    write_file(root_ / "var/lib/dpkg/status", "");
    write_file(root_ / "var/lib/dpkg/available", "");
  }

  // dpkg on the scratch root, logging there too; the dependencies are the machine's, which the
  // root's database does not list. Not as root, the files are simply the user's.
  int dpkg(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> all{"dpkg",
                                 "--root=" + root_.path().string(),
                                 "--log=" + (root_ / "dpkg.log").string(),
                                 "--force-depends",
                                 "--force-script-chrootless",
                                 "--force-not-root"};
    all.insert(all.end(), args.begin(), args.end());
    return run_slow(all, out);
  }

  TempDir root_;
  fs::path deb_;
};

TEST_F(Installed, TheClientRunsFromItsDirectoryAndLeavesUpdatesToThePackageManager) {
  std::string out;
  ASSERT_EQ(dpkg({"--install", deb_.string()}, &out), 0) << out;

  // Dependencies come from the libraries the client links.
  ASSERT_EQ(run_slow({"dpkg-deb", "--field", deb_.string(), "Depends"}, &out), 0);
  EXPECT_NE(out.find("libwebkit2gtk-4.1-0"), std::string::npos) << out;
  EXPECT_NE(out.find("libsodium"), std::string::npos) << out;

  // The application directory holds the client and its mark, nothing else.
  const fs::path app = root_ / "usr/lib/qor-desktop";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(app)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"qor-desktop", "qor-desktop.appdir"}));
  EXPECT_NE(read_file(app / "qor-desktop.appdir").find("\nmanaged-by=dpkg\n"), std::string::npos);
  EXPECT_EQ(fs::read_symlink(root_ / "usr/bin/qor-desktop"), "../lib/qor-desktop/qor-desktop");
  const fs::path entry = root_ / "usr/share/applications" / kEntry;
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(entry_value(entry, "Icon"), "qor-desktop");
  for (const int n : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    EXPECT_TRUE(fs::exists(root_ / "usr/share/icons/hicolor" / size / "apps/qor-desktop.png"))
        << size;
  }
  EXPECT_TRUE(fs::exists(root_ / "usr/share/metainfo/cn.vemora.qor.desktop.metainfo.xml"));

  // A feed that offers a newer release; its package is never asked for.
  HttpServer site;
  site.answer("/releases/latest.json",
              {200,
               json{{"version", "0.2.2"},
                    {"platforms",
                     {{"linux-x86_64",
                       {{"url", site.url("/releases/qor-desktop-0.2.2.tar.gz")},
                        {"signature", "c2lnbmF0dXJl"}}}}}}
                   .dump(),
               "application/json"});
  Workspace workspace;
  const auto desktop = start_desktop(1024, 768);
  TempDir user;
  write_file(home_of(user.path()) / "desktop-mode.json", mode_record("server", workspace.url()));
  const std::string origin = workspace.url().substr(0, workspace.url().size() - 1);
  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "usr")) {
    if (e.is_regular_file()) before[e.path()] = read_file(e.path());
  }
  {
    // Started through the launcher, as the desktop entry starts it.
    Client client({*desktop,
                   user.path(),
                   root_ / "usr/bin/qor-desktop",
                   {{"QOR_TEST_VERSION", "0.2.1"},
                    {"QOR_TEST_UPDATE_HOST", site.host()},
                    {"QOR_TEST_ACCESS_GRANTS", origin}}});
    ASSERT_TRUE(client.ready());
    ASSERT_TRUE(client.wait_url([&](const std::string& u) { return u == workspace.url(); },
                                "the workspace"));
    ASSERT_EQ(run_slow({"xprop", "-display", desktop->env().at("DISPLAY"), "-id",
                        client.window_id(), "WM_CLASS"},
                       &out),
              0);
    EXPECT_NE(out.find("\"" + entry_value(entry, "StartupWMClass") + "\""), std::string::npos)
        << out;

    EXPECT_EQ(client.eval("return await window.__QOR__.invoke('check_update', {});")["status"],
              "available");
    EXPECT_EQ(client.eval("try { return {ok: await window.__QOR__.invoke('check_update', "
                          "{install: true})}; } catch (e) { return {error: e}; }"),
              json({{"error",
                     "The update cannot be installed here: a package manager installed "
                     "this client; update it through the package manager"}}));
    EXPECT_TRUE(client.process().running());
  }
  EXPECT_EQ(site.requests("/releases/qor-desktop-0.2.2.tar.gz"), 0);
  for (const auto& [path, bytes] : before) EXPECT_EQ(read_file(path), bytes) << path;

  // Removed, it leaves nothing of its own behind.
  ASSERT_EQ(dpkg({"--remove", "qor-desktop"}, &out), 0) << out;
  EXPECT_FALSE(fs::exists(app));
  EXPECT_FALSE(fs::exists(root_ / "usr/bin/qor-desktop"));
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace qor::test
