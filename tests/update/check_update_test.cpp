// check_update against a real feed and package server: the record, the install path with its
// log lines and progress, releases made by tools/release installed only as signed, and what a
// failed or overlapping install does.
#include "app/check_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "kit.h"
#include "update/package.h"
#include "update/signature.h"

namespace qor::app {
namespace {

namespace fs = std::filesystem;

// Gives each test a marked application directory holding "old build", a signed package holding
// "new build", and a local server for feed and packages. A test sets the feed with offer(), runs
// the check with call(), then reads the program file and restarted_ to see whether an install took
// place.
class CheckUpdate : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bundle_);
    test::write_file(bundle_ / "qor-desktop", "old build");
    // Without the "self" mark every install would be refused before its download.
    mark("self");
    settings_.endpoints = {server_.url("/releases/latest.json")};
    settings_.public_key = key_.public_key();
    // A release is a marked application directory too.
    archive_ = test::tar_gz({{"qor/", 'd', "", 0755},
                             {"qor/qor-desktop", 'f', "new build", 0755},
                             {"qor/qor-desktop.appdir", 'f', mark_text("self")}});
    server_.answer("/pkg.tar.gz", {200, archive_});
    // One byte more than what signature_ was made over, so the download succeeds and the
    // verification fails.
    server_.answer("/tampered.tar.gz", {200, archive_ + "x"});
    // The signed comment carries the version and this platform's keys, because an install compares
    // them with what the feed offers, not just the package's bytes.
    signature_ = key_.sign(archive_, false,
                           test::release_comment("0.2.2", platform::feed_platform().keys()));
  }

  // Replaces the feed's manifest, so the latest call decides what the next check sees. The
  // signature defaults to the one over archive_; a test that serves another package as a good one
  // has to pass that package's own signature. Notes given as nullopt leave the field out
  // altogether.
  void offer(const std::string& version, const std::string& package,
             std::optional<std::string> notes = "Fixes",
             std::optional<std::string> signature = {}) {
    nlohmann::json manifest = {
        {"version", version},
        {"platforms",
         {{platform::feed_platform().keys()[0],
           {{"url", server_.url(package)}, {"signature", signature.value_or(signature_)}}}}}};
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
    // Removing first makes nullopt mean "no mark". A file that isn't there is no error for
    // fs::remove, so the first call from SetUp works too.
    fs::remove(file);
    if (manager) test::write_file(file, mark_text(*manager));
  }

  // Runs the check as a client of version 0.2.1, so 0.2.2 is newer and 0.2.1 is current. The
  // executable's path tells check_update which directory it would replace; by default it is the
  // program in bundle_.
  Result<UpdateCheck> call(bool install, const CheckUpdateOptions::Progress& on_progress = {},
                           std::optional<std::string> executable = {}) {
    CheckUpdateOptions options;
    options.executable = executable.value_or((bundle_ / "qor-desktop").string());
    // Only records the path: a real restart would take the test process with it.
    options.restart = [this](const std::string& exe) { restarted_.push_back(exe); };
    options.on_progress = on_progress;
    return check_update(settings_, "0.2.1", install, options);
  }

  // A release made by tools/release from a marked application directory holding the program:
  // its package and signature.
  struct Made {
    // The package's raw bytes, and its .minisig text in base64, the form the feed's signature
    // field takes.
    std::string package, signature;
  };
  Made release(const std::string& version, const std::vector<std::string>& platforms) {
    // The counter keeps releases apart even when one test makes the same version twice.
    const fs::path dir = scratch_.path() / ("release-" + std::to_string(++releases_));
    fs::create_directories(dir / "qor");
    test::write_file(dir / "qor" / "qor-desktop", "build " + version);
    fs::permissions(dir / "qor" / "qor-desktop", fs::perms::owner_all);
    // tools/release packs a Linux directory only when it is marked as managed by the client
    // itself.
    test::write_file(dir / "qor" / std::string(platform::kAppDirMark), mark_text("self"));
    std::vector<std::string> args{QOR_RELEASE_TOOL,
                                  "--bundle",
                                  (dir / "qor").string(),
                                  "--version",
                                  version,
                                  "--base-url",
                                  server_.url("/"),
                                  "--key",
                                  key_.secret_file().string(),
                                  "--out",
                                  (dir / "out").string()};
    // Every platform named here ends up in the signed comment, which is what ties the package to a
    // platform at install time.
    for (const auto& p : platforms) args.insert(args.end(), {"--platform", p});
    // A helper that returns a value can't use ASSERT, so a failure is thrown, and GoogleTest
    // reports it as the test's failure.
    if (test::run_command(args, {}) != 0) throw std::runtime_error("tools/release failed");
    const auto package = dir / "out" / ("qor-desktop-" + version + ".tar.gz");
    return {test::read_file(package), test::base64(test::read_file(package.string() + ".minisig"))};
  }

  // Has to stay ahead of bundle_, whose initialiser reads it: members are initialised in the order
  // of their declaration.
  test::TempDir scratch_;
  fs::path bundle_ = scratch_.path() / "install dir";
  test::HttpServer server_;
  test::Key key_;
  std::string archive_;
  std::string signature_;
  config::UpdaterSettings settings_;
  std::vector<std::string> restarted_;
  int releases_ = 0;
};

// Logged once the feed has offered a newer release and the directory may be replaced, just before
// the download. Installs refused earlier, or with no feed to read, print nothing.
const std::string kConfirmed = "[qor-desktop] 用户确认，开始下载安装 0.2.2\n";

// The feed's "v0.2.2" is reported as plain "0.2.2", and missing notes as null rather than as an
// absent field. For an equal version even a call that asks to install only reports "current".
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
  // The capture began before the first call, so this covers all the checks above, including the
  // one that asked to install.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(server_.requests("/pkg.tar.gz"), 0);
  EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "old build");
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(CheckUpdate, InstallsTheNewerReleaseAndRestartsIntoIt) {
  // The log names the package without the query, which may carry a download token.
  offer("0.2.2", "/pkg.tar.gz?token=secret");
  testing::internal::CaptureStdout();
  const auto got = call(true);
  // The whole output is compared, so a query left in the logged address, or an extra line, fails
  // the test.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            kConfirmed + "[qor-desktop] 开始下载更新包 " + server_.url("/pkg.tar.gz") +
                "\n[qor-desktop] 更新包下载完成，字节数 " + std::to_string(archive_.size()) + "\n");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "new build");
  // The path is the one the client was started from; the new build now stands there.
  EXPECT_EQ(restarted_, std::vector<std::string>{(bundle_ / "qor-desktop").string()});
}

TEST_F(CheckUpdate, FailuresAreTheCallsErrorAndChangeNothing) {
  struct Case {
    const char* package;
    std::string error;
    std::string end_line;  // how the download ended
  };
  const std::string not_found = "`Download request failed with status: 404 Not Found`";
  // The two rows fail at different stages. The missing package ends in the download, and the log
  // says so. The tampered one arrives complete, so the log gives its size, archive_.size() + 1,
  // and only the call's result tells of the failed signature.
  const std::vector<Case> cases = {
      {"/missing.tar.gz", not_found, "更新包下载失败: " + not_found},
      {"/tampered.tar.gz", std::string(update::kVerificationFailed),
       "更新包下载完成，字节数 " + std::to_string(archive_.size() + 1)},
  };
  for (const auto& c : cases) {
    offer("0.2.2", c.package);
    testing::internal::CaptureStdout();
    const auto got = call(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kConfirmed + "[qor-desktop] 开始下载更新包 " +
                                                          server_.url(c.package) +
                                                          "\n[qor-desktop] " + c.end_line + "\n");
    ASSERT_FALSE(got.ok()) << c.package;
    EXPECT_EQ(got.error(), c.error);
  }
  // Here the feed itself can't be reached. The check ends before any install is confirmed, so not
  // even the first log line appears.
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
    std::optional<std::string> executable{};
  };
  // The first two rows are decided by the mark, the third by the executable's path alone: its mark
  // is "self", which would otherwise allow the install.
  const std::vector<Case> cases = {
      {"no mark", std::nullopt, std::string(update::kNotOwnDirectory) + bundle_.string()},
      {"installed by dpkg", "dpkg", std::string(update::kPackageManaged)},
      // A Mac copy opened where it was unpacked runs from a read-only mount, whatever it holds.
      {"a translocated Mac copy", "self", std::string(update::kTranslocated),
       "/private/var/folders/x7/c0ffee/T/AppTranslocation/6B1A0E2C-0D4F-4C1E-9E5B-2B1E4A8F2C11/d/"
       "Tessaloom 小橼.app/Contents/MacOS/Tessaloom 小橼"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mark(c.manager);
    testing::internal::CaptureStdout();
    const auto got = call(true, {}, c.executable);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    // The check itself still tells of the release.
    EXPECT_EQ(call(false)->status, "available");
  }
  // Counted over all rows: the directory is judged before the package is fetched, so a refused
  // install costs no download.
  EXPECT_EQ(server_.requests("/pkg.tar.gz"), 0);
  EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "old build");
  EXPECT_EQ(test::read_file(bundle_ / "other-program"), "someone else's");
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(CheckUpdate, ASecondInstallWhileOneRunsFailsAtOnce) {
  offer("0.2.2", "/pkg.tar.gz");
  // Keeps the package's answer back until release(), which holds the first install in the middle
  // of its download.
  server_.hold("/pkg.tar.gz");
  testing::internal::CaptureStdout();
  // The async policy is needed: a deferred call would start only at get(), and the wait below
  // would never see its request.
  auto first = std::async(std::launch::async, [&] { return call(true); });
  // Once the request has arrived the first install is surely running. Without this wait the second
  // call might start first and be the one that goes through.
  server_.wait_requests("/pkg.tar.gz", 1);
  const auto second = call(true);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kInstallRunning);
  // Asking without installing still works meanwhile.
  EXPECT_TRUE(call(false).ok());
  server_.release("/pkg.tar.gz");
  // Waits for the other thread to finish, so restarted_ can be read below without a race.
  const auto done = first.get();
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done.ok()) << done.error();
  // One request for two install calls: the second was turned away before it reached the server.
  EXPECT_EQ(server_.requests("/pkg.tar.gz"), 1);
  EXPECT_EQ(restarted_.size(), 1u);
  // Once it ended, the next install may start.
  offer("0.2.2", "/missing.tar.gz");
  // The download's own error, and not kInstallRunning, shows that the finished install gave up its
  // claim.
  EXPECT_EQ(call(true).error(), "`Download request failed with status: 404 Not Found`");
}

// A package answer without end, or one that drips, ends the install with the download's own error,
// logged and answered; nothing is installed, no temporary file stays, and the next install may
// start at once.
TEST_F(CheckUpdate, AnEndlessOrDrippingPackageEndsTheInstallAndFreesIt) {
  test::TempDir tmp;
  // Sends temporary files to a folder of this test's own, so that finding it empty proves the
  // install cleaned up.
  const test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  using Flow = test::HttpServer::Answer::Flow;
  server_.answer("/endless.tar.gz", {.flow = Flow::Endless});
  server_.answer("/drip.tar.gz", {.flow = Flow::Drip});
  // 1 << 20 is 1,048,576 bytes. The endless answer runs into this limit, while the dripping one is
  // too slow to get there before its one-second deadline.
  settings_.package_limit_bytes = 1 << 20;
  struct Case {
    const char* package;
    std::chrono::seconds deadline;  // the endless answer meets the size long before this one
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/endless.tar.gz", std::chrono::seconds(3600), update::too_large_error(1 << 20)},
      {"/drip.tar.gz", std::chrono::seconds(1), update::deadline_error(std::chrono::seconds(1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    settings_.download_deadline = c.deadline;
    offer("0.2.2", c.package);
    testing::internal::CaptureStdout();
    const auto got = call(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              kConfirmed + "[qor-desktop] 开始下载更新包 " + server_.url(c.package) +
                  "\n[qor-desktop] 更新包下载失败: " + c.error + "\n");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "old build");
    EXPECT_TRUE(restarted_.empty());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
  // The limits of the last row still apply: this small package has to arrive within one second and
  // under the size limit.
  offer("0.2.2", "/pkg.tar.gz");
  testing::internal::CaptureStdout();
  const auto next = call(true);
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "new build");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The signature text with `from` in its trusted comment replaced by `to`, nothing re-signed.
std::string edit_comment(const std::string& signature, const std::string& from,
                         const std::string& to) {
  // The signature has to be valid base64, since the decoded result is used without a check.
  std::string text = *update::base64_decode(signature);
  const auto comment = text.find("trusted comment: ");
  // Searching from the trusted comment onwards leaves an equal text in the lines above it alone.
  const auto at = text.find(from, comment);
  // Throws when there is nothing to replace; otherwise a row could pass on an unedited signature
  // without testing what it names.
  if (comment == std::string::npos || at == std::string::npos) throw std::runtime_error(from);
  return test::base64(text.replace(at, from.size(), to));
}

// Offers each package as 0.2.2 and varies what its signature says. Version and platform come from
// the signed comment, so a genuine signature over genuine bytes is still refused when it names
// another release.
TEST_F(CheckUpdate, InstallsOnlyTheReleaseItsSignatureNames) {
  const auto keys = platform::feed_platform().keys();
  // Signed for keys[1] while offer() lists the package under keys[0]: it is enough that one of
  // this platform's keys is named.
  const Made good = release("0.2.2", {"darwin-x86_64", keys[1]});
  const Made older = release("0.2.0", {keys[0]});
  const Made elsewhere = release("0.2.2", {"darwin-x86_64-app", "darwin-x86_64"});
  // Signed by hand, with minisign's own comment: the form of releases made before.
  const std::string unbound = key_.sign(good.package, false, "");
  struct Case {
    const char* name;
    // A reference, so the releases made above have to outlive the table.
    const std::string& package;
    std::string signature;
    bool accept_unversioned;
    std::string error;  // empty: installs
  };
  // In the edited row the package is untouched. minisign also signs the trusted comment, so
  // changing 0.2.0 to 0.2.2 there breaks the verification before the versions are compared. The
  // two rows without release fields differ only in accept_unversioned, which alone turns the
  // refusal into an install.
  const std::vector<Case> cases = {
      {"older release as newer", older.package, older.signature, false,
       "The package is signed as version 0.2.0, but the feed offers it as 0.2.2"},
      {"another platform's package", elsewhere.package, elsewhere.signature, false,
       "The package is signed for darwin-x86_64-app, darwin-x86_64, not for this platform (" +
           keys[0] + ", " + keys[1] + ")"},
      {"comment edited after signing", older.package,
       edit_comment(older.signature, "version:0.2.0", "version:0.2.2"), false,
       std::string(update::kVerificationFailed)},
      {"no release fields", good.package, unbound, false,
       "The package's signature names no release version, so it cannot be told from an older "
       "release; this build installs only packages signed with their version"},
      {"no release fields, legacy line", good.package, unbound, true, ""},
      {"the release as signed", good.package, good.signature, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the directory anew for each row, since a row that installs leaves the new release in
    // it.
    fs::remove_all(bundle_);
    fs::create_directories(bundle_);
    test::write_file(bundle_ / "qor-desktop", "old build");
    mark("self");
    const auto before = test::snapshot(scratch_.path() / "install dir");
    restarted_.clear();
    server_.answer("/case.tar.gz", {200, c.package});
    offer("0.2.2", "/case.tar.gz", "Fixes", c.signature);
    settings_.accept_unversioned_packages = c.accept_unversioned;
    testing::internal::CaptureStdout();
    const auto got = call(true);
    (void)testing::internal::GetCapturedStdout();
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(test::read_file(bundle_ / "qor-desktop"), "build 0.2.2");
      EXPECT_EQ(restarted_.size(), 1u);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
      // The snapshot was taken just before the call, so any file changed, added or removed by a
      // refused install shows up.
      EXPECT_EQ(test::snapshot(scratch_.path() / "install dir"), before);
      EXPECT_TRUE(restarted_.empty());
    }
  }
}

TEST_F(CheckUpdate, TellsTheDownloadsProgressAFewTimesASecond) {
  // Incompressible, so the download takes many chunks.
  std::string data(8 << 20, '\0');
  // A fixed start value gives the same bytes in every run. It must not be zero, because the shifts
  // and XORs below would then yield nothing but zeros.
  std::uint64_t x = 88172645463325252ull;
  for (auto& c : data) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::string archive = test::tar_gz({{"qor/", 'd'}, {"qor/qor-desktop", 'f', data, 0755}});
  server_.answer("/big.tar.gz", {200, archive});
  // This package needs a signature of its own, as the default one belongs to archive_.
  offer(
      "0.2.2", "/big.tar.gz", "Fixes",
      key_.sign(archive, false, test::release_comment("0.2.2", platform::feed_platform().keys())));
  struct Told {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Told> told;
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  const auto got = call(true, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    told.push_back({received, total, std::chrono::steady_clock::now()});
  });
  const auto took = std::chrono::steady_clock::now() - start;
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_FALSE(told.empty());
  // The last report has to cover the complete body, even if it comes right after the one before.
  EXPECT_EQ(told.back().received, archive.size());
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].total, archive.size()) << i;
    if (i == 0) continue;
    // Strictly more each time: the same count is never told twice.
    EXPECT_GT(told[i].received, told[i - 1].received) << i;
    // Only the last one, for the complete body, may come sooner.
    if (i + 1 < told.size()) {
      EXPECT_GE(told[i].at - told[i - 1].at, kProgressInterval) << i;
    }
  }
  // Allows one report at the start, one for the complete body, and one for each full interval
  // between them. A call lasting 3.5 intervals may give at most 2 + 3 = 5.
  EXPECT_LE(told.size(), 2 + static_cast<std::size_t>(took / kProgressInterval));
  // A download of unknown size is told with a null total, not with zero or a missing field.
  EXPECT_EQ(progress_payload(5, std::nullopt),
            nlohmann::json::parse(R"({"received":5,"total":null})"));
}

// Runs the feedcheck program on the same feed and key as the client, from the same current
// version. It has to reach the client's verdict: one JSON line on its output, with exit status 0
// for a release that would install and 2 for a refused one.
TEST_F(CheckUpdate, FeedcheckRefusesWhatTheClientWouldRefuse) {
  const auto keys = platform::feed_platform().keys();
  const Made good = release("0.2.2", {keys[1]});
  const Made older = release("0.2.0", {keys[1]});
  struct Case {
    const Made& made;
    std::string line;
    int status;
  };
  // Both releases name this platform and are properly signed, so the second can fail only by its
  // version: signed as 0.2.0, offered as 0.2.2.
  const std::vector<Case> cases = {
      {good, R"({"verified":true,"bytes":)" + std::to_string(good.package.size()) + "}\n", 0},
      {older,
       R"({"error":"The package is signed as version 0.2.0, but the feed offers it as 0.2.2"})"
       "\n",
       2},
  };
  for (const auto& c : cases) {
    server_.answer("/case.tar.gz", {200, c.made.package});
    offer("0.2.2", "/case.tar.gz", "Fixes", c.made.signature);
    std::string out;
    EXPECT_EQ(test::run_command({QOR_FEEDCHECK, "--current", "0.2.1", "--pubkey", key_.public_key(),
                                 "--download", server_.url("/releases/latest.json")},
                                {}, &out),
              c.status);
    // Compares the complete output, newline included, so anything printed besides the one line
    // fails.
    EXPECT_EQ(out, c.line);
  }
}

}  // namespace
}  // namespace qor::app
