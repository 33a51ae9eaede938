// check_update against a real feed and package server: the record, the install path with its
// log line, and what a failed or overlapping install does.
#include "app/check_update.h"

#include <gtest/gtest.h>

#include <future>

#include "kit.h"
#include "update/signature.h"

namespace qor::app {
namespace {

namespace fs = std::filesystem;

class CheckUpdate : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bundle_);
    test::write_file(bundle_ / "qor-desktop", "old build");
    mark("self");
    settings_.endpoints = {server_.url("/releases/latest.json")};
    settings_.public_key = key_.public_key();
    // A release is a marked application directory too.
    const auto archive = test::tar_gz({{"qor/", 'd', "", 0755},
                                       {"qor/qor-desktop", 'f', "new build", 0755},
                                       {"qor/qor-desktop.appdir", 'f', mark_text("self")}});
    server_.answer("/pkg.tar.gz", {200, archive});
    server_.answer("/tampered.tar.gz", {200, archive + "x"});
    signature_ = key_.sign(archive);
  }

  void offer(const std::string& version, const std::string& package,
             std::optional<std::string> notes = "Fixes") {
    nlohmann::json manifest = {{"version", version},
                               {"platforms",
                                {{platform::feed_platform().keys()[0],
                                  {{"url", server_.url(package)}, {"signature", signature_}}}}}};
    if (notes) manifest["notes"] = *notes;
    server_.answer("/releases/latest.json", {200, manifest.dump(), "application/json"});
  }

  static std::string mark_text(const std::string& manager) {
    return "product=Tessaloom 小橼\nidentifier=" + std::string(config::kIdentifier) +
           "\nmanaged-by=" + manager + "\n";
  }
  // The application directory's mark, managed by `manager`; none without one.
  void mark(std::optional<std::string> manager) {
    const auto file = bundle_ / std::string(platform::kAppDirMark);
    fs::remove(file);
    if (manager) test::write_file(file, mark_text(*manager));
  }

  Result<UpdateCheck> call(bool install) {
    CheckUpdateOptions options;
    options.executable = (bundle_ / "qor-desktop").string();
    options.restart = [this](const std::string& exe) { restarted_.push_back(exe); };
    return check_update(settings_, "0.2.1", install, options);
  }

  test::TempDir scratch_;
  fs::path bundle_ = scratch_.path() / "install dir";
  test::HttpServer server_;
  test::Key key_;
  std::string signature_;
  config::UpdaterSettings settings_;
  std::vector<std::string> restarted_;
};

TEST_F(CheckUpdate, ReportsWithoutInstallingUnlessAsked) {
  offer("v0.2.2", "/pkg.tar.gz");
  testing::internal::CaptureStdout();
  auto got = call(false);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->to_json(), nlohmann::json::parse(
                                R"({"status":"available","version":"0.2.2","notes":"Fixes",
                                    "current":"0.2.1"})"));
  offer("0.2.2", "/pkg.tar.gz", std::nullopt);
  got = call(false);
  EXPECT_EQ(got->to_json()["notes"], nullptr);

  offer("0.2.1", "/pkg.tar.gz");
  for (const bool install : {false, true}) {
    got = call(install);
    EXPECT_EQ(got->to_json(), nlohmann::json::parse(
                                  R"({"status":"current","version":null,"notes":null,
                                      "current":"0.2.1"})"));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(server_.requests("/pkg.tar.gz"), 0);
  EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "old build");
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(CheckUpdate, InstallsTheNewerReleaseAndRestartsIntoIt) {
  offer("0.2.2", "/pkg.tar.gz");
  testing::internal::CaptureStdout();
  const auto got = call(true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[qor-desktop] 用户确认，开始下载安装 0.2.2\n");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "new build");
  EXPECT_EQ(restarted_, std::vector<std::string>{(bundle_ / "qor-desktop").string()});
}

TEST_F(CheckUpdate, FailuresAreTheCallsErrorAndChangeNothing) {
  struct Case {
    const char* package;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/missing.tar.gz", "`Download request failed with status: 404 Not Found`"},
      {"/tampered.tar.gz", std::string(update::kVerificationFailed)},
  };
  for (const auto& c : cases) {
    offer("0.2.2", c.package);
    testing::internal::CaptureStdout();
    const auto got = call(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[qor-desktop] 用户确认，开始下载安装 0.2.2\n");
    ASSERT_FALSE(got.ok()) << c.package;
    EXPECT_EQ(got.error(), c.error);
  }
  const test::ClosedPort closed;
  settings_.endpoints = {closed.url("/latest.json")};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(call(true).ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "old build");
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(CheckUpdate, AFolderThatIsNotTheClientsOwnIsNeverReplaced) {
  test::write_file(bundle_ / "other-program", "someone else's");
  offer("0.2.2", "/pkg.tar.gz");
  struct Case {
    const char* what;
    std::optional<std::string> manager;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no mark", std::nullopt, std::string(update::kNotOwnDirectory) + bundle_.string()},
      {"installed by dpkg", "dpkg", std::string(update::kPackageManaged)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mark(c.manager);
    testing::internal::CaptureStdout();
    const auto got = call(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    // The check itself still tells of the release.
    EXPECT_EQ(call(false)->status, "available");
  }
  EXPECT_EQ(server_.requests("/pkg.tar.gz"), 0);
  EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "old build");
  EXPECT_EQ(test::read_file(bundle_ / "other-program"), "someone else's");
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(CheckUpdate, ASecondInstallWhileOneRunsFailsAtOnce) {
  offer("0.2.2", "/pkg.tar.gz");
  server_.hold("/pkg.tar.gz");
  testing::internal::CaptureStdout();
  auto first = std::async(std::launch::async, [&] { return call(true); });
  server_.wait_requests("/pkg.tar.gz", 1);
  const auto second = call(true);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kInstallRunning);
  // Asking without installing still works meanwhile.
  EXPECT_TRUE(call(false).ok());
  server_.release("/pkg.tar.gz");
  const auto done = first.get();
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(server_.requests("/pkg.tar.gz"), 1);
  EXPECT_EQ(restarted_.size(), 1u);
  // Once it ended, the next install may start.
  offer("0.2.2", "/missing.tar.gz");
  EXPECT_EQ(call(true).error(), "`Download request failed with status: 404 Not Found`");
}

}  // namespace
}  // namespace qor::app
