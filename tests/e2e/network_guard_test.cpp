// The network guard holds: a client that reaches for an address outside loopback fails the test
// that started it, with a message that says so.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client.h"
#include "network_guard.h"

namespace qor::test {
namespace {

TEST(NetworkGuard, FailsATestWhoseClientReachesOutsideLoopback) {
  if (!test::network_guarded()) GTEST_SKIP() << "no loopback-only network namespace here";
  // The probe runs in a program of its own (and a namespace of its own inside this one).
  std::string out;
  const int status = run_command({"/proc/self/exe", "--gtest_filter=NetworkGuardProbe.*"},
                                 {{"QOR_GUARD_PROBE", "1"}}, &out);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("[  FAILED  ] NetworkGuardProbe.ClientAsksAnUpdateHostOffLoopback"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("network guard: this test tried"), std::string::npos) << out;
}

// Never discovered as a test of its own: only the test above runs it, inside the guard.
TEST(NetworkGuardProbe, ClientAsksAnUpdateHostOffLoopback) {
  if (!std::getenv("QOR_GUARD_PROBE") || !test::network_guarded()) {
    GTEST_SKIP() << "runs only inside the network guard";
  }
  TempDir root;
  const auto desktop = start_desktop(1024, 768);
  write_file(home_of(root.path()) / "desktop-mode.json", mode_record("local", ""));
  // The product's update host, as a client built with it would ask.
  Client client(
      {*desktop, root.path(), QOR_DESKTOP_BIN, {{"QOR_TEST_UPDATE_HOST", "172.16.0.11"}}});
  ASSERT_TRUE(client.process().wait_output("[qor-desktop] 检查更新失败: "));
}

}  // namespace
}  // namespace qor::test
