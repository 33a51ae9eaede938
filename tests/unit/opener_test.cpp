// The system opener against stand-ins for xdg-open found through PATH, as the real one is.
#include "links/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "files.h"
#include "process.h"

namespace qor::links {
namespace {

namespace fs = std::filesystem;

// Each argument on a line of its own; the address decides how the stand-in ends.
const char* kRecorder = R"(#!/bin/sh
for a; do printf '%s\n' "$a" >> "$OPENER_LOG"; done
echo "printed to the opener's output"
case "$1" in
  *exit-3*) exit 3 ;;
  *signal*) kill -9 $$ ;;
esac
exit 0
)";

class Opener : public testing::Test {
 protected:
  // Puts an xdg-open with `text` and `mode` first in PATH.
  void stand_in(const std::string& text, mode_t mode = 0755) {
    const fs::path bin = dir_ / "bin";
    test::write_file(bin / "xdg-open", text);
    chmod((bin / "xdg-open").c_str(), mode);
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  std::string log() { return test::read_file(log_); }

  test::TempDir dir_;
  fs::path log_ = dir_ / "log";
  std::string old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Put back when the test ends, whatever it set meanwhile.
  test::ScopedEnv path_{"PATH", old_path_};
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
      {"https://example.com/exit-3", "xdg-open exited with status 3"},
      {"https://example.com/signal", "xdg-open was killed by signal 9"},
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
    EXPECT_EQ(log(), ran ? c.address + "\n" : "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Opener, AnOpenerThatCannotStartIsNamedWithTheSystemsReason) {
  setenv("PATH", (dir_ / "nowhere").c_str(), 1);
  EXPECT_EQ(open_external("https://example.com/").error(),
            "failed to run xdg-open: No such file or directory (os error 2)");

  stand_in(kRecorder, 0644);
  EXPECT_EQ(open_external("https://example.com/").error(),
            "failed to run xdg-open: Permission denied (os error 13)");

  // Longer than the system takes for one argument.
  stand_in(kRecorder);
  EXPECT_EQ(open_external("https://example.com/" + std::string(200000, 'x')).error(),
            "failed to run xdg-open: Argument list too long (os error 7)");
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace qor::links
