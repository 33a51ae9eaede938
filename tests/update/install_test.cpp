// Installing verified packages over a scratch bundle: real archives, real signatures, real
// directories. Hostile packages and failures must leave the installed bundle exactly as it was.
#include "update/install.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "kit.h"

namespace qor::update {
namespace {

using test::Entry;
namespace fs = std::filesystem;

using test::snapshot;

// The path is relative to the bundle's top directory, whatever the archive calls that directory.
// Everything else keeps its default, so the swap is the install's own.
InstallOptions needing(const std::string& path) {
  InstallOptions options;
  options.must_contain = path;
  return options;
}
// QOR_EXCHANGE_HELPER is a macro, so the helper's path is fixed at build time. It must come out
// again as the last argument the tool receives.
InstallOptions elevating_with(const fs::path& tool) {
  InstallOptions options;
  options.elevation_tool = tool.string();
  options.exchange_helper = QOR_EXCHANGE_HELPER;
  return options;
}

// Each test gets a scratch tree with the bundle under Apps and temporary files under tmp. The two
// are kept apart so that a changed bundle and a forgotten temporary directory show up as separate
// failures.
class Install : public testing::Test {
 protected:
  void SetUp() override {
    // The install's temporary directories go here, so leftovers can be seen.
    setenv("TMPDIR", (scratch_.path() / "tmp").c_str(), 1);
    // TMPDIR must name an existing directory before any install runs, and temp_is_empty() would
    // throw if it were absent.
    fs::create_directories(scratch_.path() / "tmp");
    bundle_ = scratch_.path() / "Apps" / "Tessaloom.app";
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    test::write_file(bundle_ / "Contents" / "MacOS" / "qor-desktop", "old build");
    test::write_file(bundle_ / "old-only", "gone after an update");
    // Taken last, once the old bundle is complete. It covers the whole Apps folder and not just
    // the bundle, so a stray file beside the bundle also counts as a change.
    before_ = snapshot(scratch_.path() / "Apps");
  }
  void TearDown() override { unsetenv("TMPDIR"); }

  // The archive, signed by the real tool, as the verified package the install takes.
  Package package(const std::string& archive) {
    // The file lies directly in the scratch directory, outside both Apps and tmp, so it never
    // disturbs untouched() or temp_is_empty(). Each call overwrites the one before.
    const auto file = scratch_.path() / "package.tar.gz";
    test::write_file(file, archive);
    const auto keys = platform::feed_platform().keys();
    const std::string sig = key_.sign_file(file, false, test::release_comment("0.2.2", keys));
    // The signature is made over whatever bytes the test supplies, so a hostile archive passes
    // verification too. A later refusal therefore comes from the install's own checks and not from
    // the signature.
    auto verified = verify_package(Fd(open(file.c_str(), O_RDONLY | O_CLOEXEC)), key_.public_key(),
                                   sig, {"0.2.2", "0.2.1", keys});
    // ASSERT macros only work in functions returning void, so a failed verification is thrown, and
    // the test framework reports it as a failure of the running test.
    if (!verified) throw std::runtime_error(verified.error());
    return std::move(*verified);
  }
  bool temp_is_empty() const { return fs::is_empty(scratch_.path() / "tmp"); }
  // Nothing but the bundle in its folder: no unpacked, backup or copied tree left.
  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bundle_.parent_path())) {
      names.push_back(e.path().filename());
    }
    // Directory iteration has no defined order, so the names are sorted before tests compare them
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  bool untouched() const { return snapshot(scratch_.path() / "Apps") == before_; }

  test::TempDir scratch_;
  // One key pair signs and verifies within a test, so the outcome does not depend on any key
  // outside it.
  test::Key key_;
  // Tests may move the bundle and reassign this, and the helpers above follow because they derive
  // the folder from it at each call.
  fs::path bundle_;
  // The state untouched() compares against. A test that alters the starting tree on purpose must
  // take it again before installing.
  std::map<std::string, std::string> before_;
};

// Entries give path, kind, content or link target, mode and modification time. The modes 0750 and
// 0600 and the differing times let a test tell restored metadata from defaults. The hard link
// names its target by archive path and comes after it, and the last entry checks that a leading
// "./" still counts as the same top directory.
const std::vector<Entry> kNewBundle = {
    {"Any Name.app/", 'd', "", 0755, 1500000000},
    {"Any Name.app/Contents/", 'd', "", 0750, 1500000100},
    {"Any Name.app/Contents/MacOS/", 'd', "", 0755, 1500000200},
    {"Any Name.app/Contents/MacOS/qor-desktop", 'f', "new build", 0755, 1500000300},
    {"Any Name.app/Contents/Info.plist", 'f', "<plist/>", 0600, 1500000400},
    {"Any Name.app/Contents/Current", 'l', "MacOS", 0777, 1500000500},
    {"Any Name.app/Contents/MacOS/same-file", 'h', "Any Name.app/Contents/MacOS/qor-desktop"},
    {"./Any Name.app/Contents/dot-prefixed", 'f', "fine", 0644, 1500000600},
};

TEST_F(Install, ReplacesTheBundleWithTheArchiveContentsWhateverItsTopName) {
  ASSERT_TRUE(install(package(test::tar_gz(kNewBundle)), bundle_.string(),
                      needing("Contents/MacOS/qor-desktop"))
                  .ok());
  const fs::path exe = bundle_ / "Contents/MacOS/qor-desktop";
  EXPECT_EQ(test::read_file(exe), "new build");
  EXPECT_FALSE(fs::exists(bundle_ / "old-only"));
  EXPECT_FALSE(fs::exists(scratch_.path() / "Apps" / "Any Name.app"));
  EXPECT_EQ(test::read_file(bundle_ / "Contents/dot-prefixed"), "fine");
  struct stat st {
  }, linked{};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
  // 0100755 & 07777 is 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtime, 1500000300);
  ASSERT_EQ(stat((bundle_ / "Contents/MacOS/same-file").c_str(), &linked), 0);
  // Equal inode numbers show that the hard link is a second name for the same file and not a copy
  // of it.
  EXPECT_EQ(linked.st_ino, st.st_ino);
  EXPECT_EQ(fs::read_symlink(bundle_ / "Contents/Current"), "MacOS");
  ASSERT_EQ(stat((bundle_ / "Contents/Info.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((bundle_ / "Contents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Creating entries inside a directory updates its modification time, so this value survives only
  // if directory times are set after the contents are written.
  EXPECT_EQ(st.st_mtime, 1500000100);
  ASSERT_EQ(stat(bundle_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(temp_is_empty());
  // The temporary directories beside the bundle are gone too.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(bundle_.parent_path())) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Tessaloom.app"});
}

TEST_F(Install, HostileOrBrokenPackagesChangeNothing) {
  // The target of the escaping paths and links below. It lies outside Apps, where untouched()
  // would not notice a write, so it is checked separately.
  const fs::path outside = scratch_.path() / "outside";
  fs::create_directories(outside);
  // The parent steps climb towards the root, where any surplus ones have no effect, and then the
  // absolute path of the outside directory leads back down to it.
  const std::string escape = "../../../../../../../../../../.." + outside.string() + "/dotdot";
  struct Case {
    const char* name;
    std::string archive;
    // An empty text is found in every string, so those cases require only that the install fails,
    // without fixing which message it gives.
    std::string error_part;
  };
  // Expected texts tie each refusal to its reason, so a case cannot pass because some other check
  // happened to stop it. An executable path that turns out to be a directory must be reported like
  // a missing one, while a file lacking its execute bit has its own message.
  const std::vector<Case> cases = {
      {"parent component", test::tar_gz({{"app/", 'd'}, {"app/../../escaped", 'f', "x"}}),
       "leaves its directory"},
      {"parent component deep", test::tar_gz({{"app/" + escape, 'f', "x"}}),
       "leaves its directory"},
      {"absolute path", test::tar_gz({{(outside / "abs").string(), 'f', "x"}}), "absolute path"},
      {"write through a link",
       test::tar_gz({{"app/", 'd'},
                     {"app/ok", 'f', "x"},
                     {"app/link", 'l', outside.string()},
                     {"app/link/through", 'f', "x"}}),
       "written through a link"},
      {"write through a relative link",
       test::tar_gz({{"app/link", 'l', "../../outside"}, {"app/link/through", 'f', "x"}}),
       "written through a link"},
      {"hard link leaving", test::tar_gz({{"app/h", 'h', "app/../../outside/x"}}),
       "leaves its directory"},
      {"hard link through a link",
       test::tar_gz({{"app/link", 'l', outside.string()}, {"app/h", 'h', "app/link/secret"}}),
       "written through a link"},
      {"file where a directory should be",
       test::tar_gz({{"app/a", 'f', "file"}, {"app/a/b", 'f', "x"}}), "not a directory"},
      {"fifo", test::tar_gz({{"app/", 'd'}, {"app/pipe", 'p'}}), "kind"},
      {"only the top directory", test::tar_gz({{"app/", 'd'}}), "holds no files"},
      {"empty archive", test::tar_gz({}), ""},
      {"top-level file", test::tar_gz({{"app", 'f', "x"}}), "not a directory"},
      {"plain tar", test::tar_gz(kNewBundle, false), "gzip"},
      {"not an archive", "just some bytes that are no gzip at all", ""},
      {"truncated", test::tar_gz(kNewBundle).substr(0, 60), ""},
      {"no executable", test::tar_gz({{"app/", 'd'}, {"app/readme", 'f', "x"}}),
       "does not contain Contents/MacOS/qor-desktop"},
      {"executable without its execute bit",
       test::tar_gz({{"app/Contents/MacOS/qor-desktop", 'f', "new build", 0644}}),
       "Contents/MacOS/qor-desktop is not executable"},
      {"executable as a directory", test::tar_gz({{"app/Contents/MacOS/qor-desktop/x", 'f', "x"}}),
       "does not contain Contents/MacOS/qor-desktop"},
  };
  // All cases share one bundle that is never rebuilt, which works because none of them may change
  // it. The first package wrongly accepted ends the test, since later cases would start from a
  // replaced bundle.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got =
        install(package(c.archive), bundle_.string(), needing("Contents/MacOS/qor-desktop"));
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
    EXPECT_TRUE(untouched());
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(temp_is_empty());
  }
}

// A write that fails part-way through a file (here past the file size limit, as a full disk
// would): libarchive calls it a warning and extends the short file to its size, which must not
// pass for a whole file.
TEST_F(Install, AWriteThatFailsPartWayFailsTheInstallWithTheSystemText) {
  std::string big(256 * 1024, '\0');
  // 7919 % 251 is 138, so the bytes run 0, 138, 25 and so on, with a zero only once in 251. The
  // content thus differs from the zeros that fill a file extended past its written part.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  auto entries = kNewBundle;
  entries.push_back({"Any Name.app/Contents/Resources.bin", 'f', big, 0644, 1500000700});
  // Built before the limit is lowered, so that the limit acts on the install's writes and not on
  // the test's own package file.
  auto pkg = package(test::tar_gz(entries));
  struct sigaction ignore {
  }, old{};
  // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit returns
  // error 27 (EFBIG) instead, which is the failure the install has to report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Only the soft limit goes down, to a quarter of the 256 KiB file. The hard limit stays, so the
  // old value can be restored without privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto got = install(pkg, bundle_.string(), needing("Contents/MacOS/qor-desktop"));
  // Limit and signal handler are restored before any assertion, because a failing ASSERT returns
  // at once and would leave them in force for later tests in this process.
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "File too large (os error 27)");
  EXPECT_TRUE(untouched());
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Tessaloom.app"});
}

// The swap is one exchange where the system has it; where it has none, two renames, and a failed
// exchange changes nothing.
TEST_F(Install, TheSwapIsOneExchangeOrTwoRenamesWhereTheSystemHasNone) {
  struct Case {
    const char* name;
    // The result has three outcomes: true when the directories were exchanged, false when the
    // system has no exchange, and an error when the attempt failed. Only false may lead to the two
    // renames.
    std::function<Result<bool>(const std::string&, const std::string&)> exchange;
    std::string error;  // empty: installed
    bool logs_fallback = false;
  };
  const std::vector<Case> cases = {
      {"the system's exchange", platform::exchange, ""},
      {"no exchange here",
       [](const std::string&, const std::string&) -> Result<bool> { return false; }, "", true},
      {"exchange fails",
       [](const std::string&, const std::string&) -> Result<bool> {
         return fail("Invalid cross-device link (os error 18)");
       },
       "Invalid cross-device link (os error 18)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful case leaves the new build in place, so every round rebuilds the old bundle and
    // takes the comparison snapshot again.
    fs::remove_all(bundle_);
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    test::write_file(bundle_ / "Contents" / "MacOS" / "qor-desktop", "old build");
    test::write_file(bundle_ / "old-only", "gone after an update");
    before_ = snapshot(scratch_.path() / "Apps");
    InstallOptions options = needing("Contents/MacOS/qor-desktop");
    options.exchange = c.exchange;
    testing::internal::CaptureStdout();
    const auto got = install(package(test::tar_gz(kNewBundle)), bundle_.string(), options);
    const std::string log = testing::internal::GetCapturedStdout();
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(test::read_file(bundle_ / "Contents/MacOS/qor-desktop"), "new build");
      EXPECT_FALSE(fs::exists(bundle_ / "old-only"));
    } else {
      EXPECT_EQ(got.error(), c.error);
      EXPECT_TRUE(untouched());
    }
    // Checked in both directions: the line must appear when the renames were used and must be
    // absent otherwise. For the failing exchange this also shows that an error was not treated as
    // a missing exchange.
    EXPECT_EQ(log.find(kNoExchangeLog) != std::string::npos, c.logs_fallback) << log;
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Tessaloom.app"});
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(Install, ThePreviousBundleComesBackWhenTheNewOneCannotBeMovedIn) {
  InstallOptions options;
  // Answering false forces the two renames, the only route with a moment at which the old bundle
  // is away and the new one not yet in.
  options.exchange = [](const std::string&, const std::string&) -> Result<bool> { return false; };
  // Runs between the two renames with the unpacked tree's path. Deleting that tree makes the
  // second rename fail with error 2 (ENOENT), so the install has to move the old bundle back. The
  // count above zero proves there was something to delete.
  options.after_move_aside = [](const std::string& unpacked) {
    EXPECT_TRUE(fs::remove_all(unpacked) > 0);  // as a cleaner of temporary files might
  };
  const auto got = install(package(test::tar_gz(kNewBundle)), bundle_.string(), options);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Tessaloom.app"});
}

TEST_F(Install, AMissingBundleFailsWithTheSystemText) {
  // Only the bundle goes and its parent folder stays, so the error comes from the missing bundle
  // itself.
  fs::remove_all(bundle_);
  const auto got = install(package(test::tar_gz(kNewBundle)), bundle_.string());
  EXPECT_EQ(got.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(temp_is_empty());
}

// What an interrupted install left beside the bundle goes at the next start; lookalikes, links and
// other users' folders stay, and nothing goes while an install holds the folder.
TEST_F(Install, LeftoversOfAnInterruptedInstallAreRemovedAndNothingElse) {
  const fs::path apps = bundle_.parent_path();
  const auto bundle_before = snapshot(bundle_);
  const fs::path outside = scratch_.path() / "outside";
  fs::create_directories(outside);
  test::write_file(outside / "keep", "someone's");
  // A leftover's name is one of three fixed prefixes followed by exactly six letters or digits.
  const std::vector<std::string> ours = {".qor-update-unpack-a1B2c3", ".qor-update-backup-XyZ789",
                                         ".qor-update-package-000000"};
  for (const auto& name : ours) {
    fs::create_directories(apps / name / "current_app" / "Contents");
    test::write_file(apps / name / "current_app" / "Contents" / "file", "x");
    // Removing a leftover must delete this link itself and not follow it. The check of the "keep"
    // file at the end would fail otherwise.
    fs::create_symlink(outside, apps / name / "link");
  }
  // This name and the next fit the pattern completely, with the six-character endings link00 and
  // file00. They must stay because one is a link and the other a plain file, not a real directory.
  fs::create_directory_symlink(outside, apps / ".qor-update-unpack-link00");
  test::write_file(apps / ".qor-update-backup-file00", "a file, not an install's folder");
  // Each name misses the pattern in one way: no ending, seven characters instead of six, a dot in
  // the ending, no leading dot, and an unknown word in the prefix.
  const std::vector<std::string> lookalikes = {
      ".qor-update-unpack-", ".qor-update-unpack-1234567", ".qor-update-unpack-12.456",
      "qor-update-unpack-123456", ".qor-update-other-123456"};
  for (const auto& name : lookalikes) fs::create_directories(apps / name);
  // Only root can give a directory away, so the case of another user's folder is left out for
  // ordinary users.
  if (geteuid() == 0) {
    fs::create_directories(apps / ".qor-update-unpack-other1");
    ASSERT_EQ(chown((apps / ".qor-update-unpack-other1").c_str(), 4242, 4343), 0);
  }
  // Computed after every decoy exists and before anything is removed, so it holds exactly what
  // must survive: the bundle, the lookalikes, the link, the file and, for root, the other user's
  // folder.
  const auto kept = [&] {
    auto all = beside_bundle();
    std::erase_if(all, [&](const std::string& n) {
      return std::find(ours.begin(), ours.end(), n) != ours.end();
    });
    return all;
  }();

  {
    // An install in progress holds the folder.
    const int fd = open(apps.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock locks belong to the open file description, so this lock conflicts with one taken
    // through a separate open even within the same process. The call below must return an empty
    // list and not wait, since the lock is released only after it.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(remove_leftovers(bundle_.string()).empty());
    close(fd);
  }
  for (const auto& name : ours) EXPECT_TRUE(fs::exists(apps / name)) << name;

  // With the lock gone the same call removes the leftovers and returns their full paths, in no
  // promised order, hence the sorting on both sides.
  auto removed = remove_leftovers(bundle_.string());
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected;
  for (const auto& name : ours) expected.push_back((apps / name).string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(beside_bundle(), kept);
  EXPECT_EQ(snapshot(bundle_), bundle_before);
  EXPECT_EQ(test::read_file(outside / "keep"), "someone's");
}

// The bundle's folder refuses us: root loses its right to ignore permissions on this thread
// (the elevated tool, a new process, has it again); anyone else meets a read-only folder.
class Refused {
 public:
  explicit Refused(const fs::path& dir) : dir_(dir) {
    fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Clearing the write bits is not enough for root, whose capabilities override them. The bits
    // are changed first, while the thread still has every right to do so.
    if (geteuid() == 0) set_effective(false);
  }
  ~Refused() {
    // Capabilities come back before the permissions, in the reverse order of the constructor, so
    // the mode can be changed whoever owns the folder.
    if (geteuid() == 0) set_effective(true);
    // A destructor must not throw, so a failure to restore the mode is ignored here.
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add, ignored);
  }

 private:
  // The raw system calls act on the calling thread alone. Only the effective set changes; the
  // permitted set keeps the capabilities, and that is what allows the destructor to raise them
  // again.
  static void set_effective(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface splits the capabilities over two 32-bit words, so both must be
    // present. The current sets are read first so that all other bits are written back as they
    // were.
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capget, &header, data);
    // Word and bit come from dividing by 32: these capabilities are numbers 1, 2 and 3, so all
    // fall in data[0] and together form the mask 0xe.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      if (on) {
        data[cap / 32].effective |= 1u << (cap % 32);
      } else {
        data[cap / 32].effective &= ~(1u << (cap % 32));
      }
    }
    syscall(SYS_capset, &header, data);
  }
  fs::path dir_;
};

// A stand-in for the elevation tool: records its arguments, then refuses or runs the command it
// was given, as an administrator's would run, once it may write the bundle's folder.
fs::path stand_in(const fs::path& dir, bool agree) {
  const fs::path script = dir / (agree ? "agree" : "refuse");
  // The arguments are written NUL-terminated, so blanks, quotes and newlines in them survive. The
  // fifth is the bundle's path, so its dirname is the folder that Refused made read-only. Exec
  // then runs the received command unchanged and passes on its exit status, whereas the refusing
  // form ends with 126.
  test::write_file(script,
                   "#!/bin/sh\n"
                   "printf '%s\\0' \"$@\" > \"" +
                       (dir / "args").string() + "\"\n" +
                       (agree ? "chmod u+w \"$(dirname \"$5\")\"\nexec \"$@\"\n" : "exit 126\n"));
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::vector<std::string> recorded(const fs::path& dir, const char* file = "args") {
  std::vector<std::string> out;
  if (!fs::exists(dir / file)) return out;
  const std::string all = test::read_file(dir / file);
  // Each round takes the text up to the next NUL and continues after it: "a\0\0b\0" gives "a", an
  // empty string and "b", so empty arguments keep their place.
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST_F(Install, AFolderThatRefusesUsGoesThroughTheElevationToolWithExactlyTheTwoPaths) {
  const auto recorded_helper = [&] { return recorded(scratch_.path() / "tools", "helper-args"); };
  // Characters a shell would act on, in the folder's and the bundle's names.
  const fs::path odd = scratch_.path() / "Apps" / "my 'apps' \"$HOME\" `touch pwned` $(id) ;&|";
  fs::create_directories(odd);
  fs::rename(bundle_, odd / "Tessaloom 小橼.app");
  bundle_ = odd / "Tessaloom 小橼.app";
  // An owner other than the one who unpacks, as an administrator's install would have.
  if (geteuid() == 0) {
    ASSERT_EQ(test::run_command({"chown", "-R", "4242:4343", bundle_}), 0);
  }
  // Read after the change of owner. For an ordinary user it is simply that user, so the ownership
  // checks at the end hold in both cases.
  struct stat owner {};
  ASSERT_EQ(stat(bundle_.c_str(), &owner), 0);
  // Taken again because the bundle has moved and may have a new owner since SetUp.
  before_ = snapshot(scratch_.path() / "Apps");
  const fs::path tools = scratch_.path() / "tools";
  fs::create_directories(tools);

  // Refusal comes first because it must leave the bundle as it was, while agreement replaces it
  // and makes before_ out of date.
  for (const bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "agreeing" : "refusing");
    Status got;
    {
      Refused refused(odd);
      // The variable passes through the environment to the tool, its shell and finally the helper,
      // which writes its two paths to the named file.
      test::ScopedEnv record("QOR_TEST_HELPER_RECORD", (tools / "helper-args").string());
      got = install(package(test::tar_gz(kNewBundle)), bundle_.string(),
                    elevating_with(stand_in(tools, agree)));
    }
    const auto args = recorded(tools);
    // The seven are the shell, "-c", the script, the script's own $0, and then its parameters $1
    // to $3: bundle, unpacked tree and helper. The paths travel as parameters and never as part of
    // the script text, so the shell does not interpret them.
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[6], QOR_EXCHANGE_HELPER);
    EXPECT_EQ(args[0], "/bin/sh");
    EXPECT_EQ(args[1], "-c");
    EXPECT_EQ(args[2], kReplaceScript);
    EXPECT_EQ(args[4], bundle_.string());
    // The bundle's folder cannot be written, so the unpacking has to happen in the temporary
    // directory.
    EXPECT_EQ(fs::path(args[5]).parent_path(), scratch_.path() / "tmp");
    EXPECT_TRUE(fs::path(args[5]).filename().string().starts_with("qor-update-unpack-"));
    EXPECT_TRUE(temp_is_empty());
    if (!agree) {
      EXPECT_EQ(got.error(), kElevationFailed);
      EXPECT_TRUE(untouched());
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(test::read_file(bundle_ / "Contents/MacOS/qor-desktop"), "new build");
      EXPECT_EQ(fs::read_symlink(bundle_ / "Contents/Current"), "MacOS");
      // Only the bundle changed in its folder: no previous copy left, nothing run by the names.
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(odd)) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"Tessaloom 小橼.app"});
      // A name run as a command would have created this file in the working directory, hence the
      // relative path.
      EXPECT_FALSE(fs::exists("pwned"));
      // The helper exchanged a copy put beside the bundle, not the unpacked tree elsewhere.
      const auto exchanged = recorded_helper();
      ASSERT_EQ(exchanged.size(), 2u);
      // The copy sits inside a temporary folder beside the bundle, so two steps up from it is the
      // bundle's folder. An exchange works only within one filesystem, and the temporary directory
      // may be on another.
      EXPECT_EQ(fs::path(exchanged[0]).parent_path().parent_path(), odd);
      EXPECT_TRUE(
          fs::path(exchanged[0]).parent_path().filename().string().starts_with(kPackagePrefix));
      EXPECT_EQ(exchanged[1], bundle_.string());
      // The new bundle belongs to whoever owned the old one, not to the user who unpacked it.
      for (const auto& e : fs::recursive_directory_iterator(bundle_)) {
        struct stat st {};
        // lstat reads the owner of a symbolic link itself, where stat would report its target's.
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner.st_uid) << e.path();
        EXPECT_EQ(st.st_gid, owner.st_gid) << e.path();
      }
    }
  }
}

TEST_F(Install, AMissingElevationToolFailsWithTheElevationText) {
  const fs::path folder = scratch_.path() / "Apps";
  Status got;
  {
    Refused refused(folder);
    got = install(package(test::tar_gz(kNewBundle)), bundle_.string(),
                  elevating_with(scratch_.path() / "no-such-tool"));
  }
  EXPECT_EQ(got.error(), kElevationFailed);
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(temp_is_empty());
}

// The macOS form, built here and run by this machine's shell: whatever the paths hold, the
// command acts on exactly those two paths.
TEST(ElevationScript, TheAppleScriptCommandActsOnExactlyTheTwoPaths) {
  test::TempDir dir;
  const std::vector<std::string> names = {"plain",
                                          "with blank",
                                          "it's \"quoted\"",
                                          "$HOME and $(touch pwned1)",
                                          "`touch pwned2`",
                                          "back\\slash; rm -rf x &",
                                          "semi;colon|pipe>redirect"};
  // Every other name without the exchange helper: the script's two renames.
  bool with_helper = false;
  for (const auto& name : names) {
    // Flipped before use, so the first, third, fifth and seventh names go through the helper and
    // the others through the renames. Both routes thus meet names with characters special to a
    // shell.
    with_helper = !with_helper;
    SCOPED_TRACE(name + (with_helper ? " (exchange)" : " (two renames)"));
    const fs::path bundle = dir.path() / (name + ".app");
    const fs::path unpacked = dir.path() / (name + " new");
    fs::create_directories(bundle);
    test::write_file(bundle / "v", "old");
    fs::create_directories(unpacked);
    test::write_file(unpacked / "v", "new");

    // An empty helper path selects the two renames.
    const std::string script = platform::admin_applescript(replace_command(
        bundle.string(), unpacked.string(), with_helper ? QOR_EXCHANGE_HELPER : ""));
    const std::string head = "do shell script \"", tail = "\" with administrator privileges";
    ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
    // The string literal as AppleScript reads it.
    std::string command;
    const std::string_view literal(script.data() + head.size(),
                                   script.size() - head.size() - tail.size());
    for (std::size_t i = 0; i < literal.size(); ++i) {
      if (literal[i] == '\\') {
        ++i;
      } else {
        ASSERT_NE(literal[i], '"') << "an unescaped quote ends the literal early";
      }
      command += literal[i];
    }
    const char* cwd = std::getenv("PWD");
    // The command runs inside the scratch directory, so a file created by a misread name lands
    // there and appears in the final listing.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const int status = test::run_command({"/bin/sh", "-c", command});
    if (cwd) (void)chdir(cwd);
    ASSERT_EQ(status, 0) << command;
    EXPECT_EQ(test::read_file(bundle / "v"), "new");
    // The unpacked tree is copied beside the bundle, and left for the install to remove.
    EXPECT_EQ(test::read_file(unpacked / "v"), "new");
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected;
  for (const auto& name : names) {
    expected.push_back(name + ".app");
    expected.push_back(name + " new");
  }
  std::sort(expected.begin(), expected.end());
  // Exactly two directories per name may remain. An extra entry would be a forgotten copy or a
  // pwned file, and a missing one would mean the command removed something it was not given.
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace qor::update
