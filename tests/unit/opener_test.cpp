// The system opener against stand-ins: for xdg-open, found through PATH as the real one is; for
// macOS's /usr/bin/open, through the path that builds with the test hooks let a test replace.
#include "links/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "files.h"
#include "process.h"
#include "this_system.h"

namespace qor::links {
namespace {

namespace fs = std::filesystem;
using test::kMacOS;

#ifdef QOR_TEST_HOOKS
constexpr bool kTestHooks = true;
#else
constexpr bool kTestHooks = false;
#endif

// Each argument on a line of its own; the address (the last one) decides how the stand-in ends.
const char* kRecorder = R"(#!/bin/sh
for a; do printf '%s\n' "$a" >> "$OPENER_LOG"; last=$a; done
echo "printed to the opener's output"
case "$last" in
  *exit-3*) exit 3 ;;
  *signal*) kill -9 $$ ;;
esac
exit 0
)";

class Opener : public testing::Test {
 protected:
  void SetUp() override {
    if (kMacOS && !kTestHooks) GTEST_SKIP() << "only a build with the test hooks replaces open";
  }
  // Puts the stand-in with `text` and `mode` where the opener looks for its program.
  void stand_in(const std::string& text, mode_t mode = 0755) {
    test::write_file(program_path(), text);
    chmod(program_path().c_str(), mode);
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    if (kMacOS) setenv("QOR_TEST_OPENER", program_path().c_str(), 1);
  }
  fs::path program_path() const { return dir_ / "bin" / (kMacOS ? "open" : "xdg-open"); }
  // The program as the errors name it.
  std::string program() const { return kMacOS ? program_path().string() : "xdg-open"; }
  // What the stand-in receives: macOS's opener takes "--" before the address.
  std::string arguments(const std::string& address) const {
    return (kMacOS ? "--\n" : "") + address + "\n";
  }
  std::string log() { return test::read_file(log_); }

  test::TempDir dir_;
  fs::path log_ = dir_ / "log";
  std::string old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Put back when the test ends, whatever it set meanwhile.
  test::ScopedEnv path_{"PATH", old_path_};
  test::ScopedEnv opener_{"QOR_TEST_OPENER", std::nullopt};
  test::ScopedEnv log_env_{"OPENER_LOG", log_.string()};
};

TEST_F(Opener, HandsTheAddressOverUnchangedAndWaitsForTheOpener) {
  stand_in(kRecorder);
  struct Case {
    std::string address;
    std::string error;  // empty: opened
  } cases[] = {
      {"https://example.com/a b?q=1#x", ""},
      {"http://EXAMPLE.com:80/./x/../y", ""},
      {"http://", ""},
      {"https://example.com/$(touch pwned);`id`", ""},
      {"https://example.com/exit-3", program() + " exited with status 3"},
      {"https://example.com/signal", program() + " was killed by signal 9"},
      {"HTTPS://example.com/", "仅支持 http(s) 链接"},
      {" https://example.com/", "仅支持 http(s) 链接"},
      {"mailto:a@example.com", "仅支持 http(s) 链接"},
      {"tel:+861234", "仅支持 http(s) 链接"},
      {"ftp://example.com/", "仅支持 http(s) 链接"},
      {"http:/example.com", "仅支持 http(s) 链接"},
      {"", "仅支持 http(s) 链接"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    fs::remove(log_);
    const Status opened = open_external(c.address);
    EXPECT_EQ(opened.ok() ? "" : opened.error(), c.error);
    // Written before the stand-in ended, so present once the call returns: it waited.
    const bool ran = c.error.empty() || !c.error.starts_with("仅支持");
    EXPECT_EQ(log(), ran ? arguments(c.address) : "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Opener, AnOpenerThatCannotStartIsNamedWithTheSystemsReason) {
  setenv("PATH", (dir_ / "nowhere").c_str(), 1);
  if (kMacOS) setenv("QOR_TEST_OPENER", (dir_ / "nowhere/open").c_str(), 1);
  const std::string missing = kMacOS ? (dir_ / "nowhere/open").string() : "xdg-open";
  EXPECT_EQ(open_external("https://example.com/").error(),
            "failed to run " + missing + ": No such file or directory (os error 2)");

  stand_in(kRecorder, 0644);
  EXPECT_EQ(open_external("https://example.com/").error(),
            "failed to run " + program() + ": Permission denied (os error 13)");

  // Longer than either system takes: Linux limits each argument to 128 KiB, macOS all of them
  // together to at most 1 MiB.
  stand_in(kRecorder);
  EXPECT_EQ(open_external("https://example.com/" + std::string(2000000, 'x')).error(),
            "failed to run " + program() + ": Argument list too long (os error 7)");
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace qor::links
