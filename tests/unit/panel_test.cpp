/*
 * Runs the panel's open, set_bounds and close against a fake shell and reads its list of web views
 * to see what they left behind. The fixture makes the main window first, since the panel is placed
 * in it; a separate test goes without one. Putting a text in the fake's fail_next makes a shell
 * call fail with that text, which is how the error paths are reached.
 */
#include "panel/panel.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace qor::panel {
namespace {

class Panel : public testing::Test {
 protected:
  Panel() { EXPECT_TRUE(shell.create_window(test::main_window()).ok()); }
  // Counts instead of finding, so a second view under the same label would show up as well as a
  // missing one.
  std::size_t panels() {
    return std::count_if(shell.views.begin(), shell.views.end(),
                         [](const auto& v) { return v.label == "qor-panel"; });
  }
  test::FakeShell shell;
};

TEST_F(Panel, RefusedAddressesLeaveThePanelAlone) {
  ASSERT_TRUE(open(shell, "https://a.example/", {1, 2, 3, 4}).ok());
  struct Case {
    std::string url, error;
  } cases[] = {
      {"HTTPS://a.example/", "仅支持 http(s) 链接"},
      {" http://a.example/", "仅支持 http(s) 链接"},
      {"ftp://a.example/", "仅支持 http(s) 链接"},
      {"mailto:a@b", "仅支持 http(s) 链接"},
      {"file:///etc/passwd", "仅支持 http(s) 链接"},
      {"http:/", "仅支持 http(s) 链接"},
      {"http://", "empty host"},
      {"http://a:99999/", "invalid port number"},
      {"http://1.2.3.999/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(shell, c.url, {}).error(), c.error) << c.url;
  }
  ASSERT_EQ(panels(), 1u);
  EXPECT_EQ(shell.find("qor-panel")->url, "https://a.example/");
}

TEST_F(Panel, OpenReplacesMoveAndClose) {
  ASSERT_TRUE(open(shell, "https://a.example/", {1, 2, 3, 4}).ok());
  // Opened over the existing panel, with an address that comes out normalised: the host in lower
  // case, http's default port 80 dropped, the space as %20.
  ASSERT_TRUE(open(shell, "http://B.example:80/x y", {5.5, 6.25, 7, 8}).ok());
  ASSERT_EQ(panels(), 1u);
  const auto* v = shell.find("qor-panel");
  EXPECT_EQ(v->url, "http://b.example/x%20y");
  EXPECT_EQ(v->window, "main");
  EXPECT_EQ(v->bounds.x, 5.5);
  EXPECT_EQ(v->bounds.y, 6.25);

  ASSERT_TRUE(set_bounds(shell, {10.5, -3, 0, 1e6}).ok());
  EXPECT_EQ(shell.find("qor-panel")->bounds.x, 10.5);
  EXPECT_EQ(shell.find("qor-panel")->bounds.h, 1e6);

  EXPECT_TRUE(close(shell).ok());
  EXPECT_TRUE(close(shell).ok());
  EXPECT_EQ(panels(), 0u);
  // With no panel, moving succeeds and must not create one.
  EXPECT_TRUE(set_bounds(shell, {1, 1, 1, 1}).ok());
  EXPECT_EQ(panels(), 0u);
}

TEST_F(Panel, ShellFailuresAreReported) {
  ASSERT_TRUE(open(shell, "https://a.example/", {}).ok());
  shell.fail_next = "cannot move";
  EXPECT_EQ(set_bounds(shell, {9, 9, 9, 9}).error(), "cannot move");
  EXPECT_EQ(shell.find("qor-panel")->bounds.w, 0);  // size unchanged after a failed move
  shell.fail_next = "cannot close";
  EXPECT_EQ(close(shell).error(), "cannot close");
  // A failed close of the old panel is ignored; the new one then meets the old label.
  shell.fail_next = "cannot close";
  EXPECT_FALSE(open(shell, "https://b.example/", {}).ok());
}

TEST(PanelWithoutWindow, NeedsTheMainWindow) {
  test::FakeShell shell;
  EXPECT_EQ(open(shell, "https://a.example/", {}).error(), "主窗口不存在");
  // The address is checked before the window: with both wrong, the link error wins.
  EXPECT_EQ(open(shell, "ftp://a.example/", {}).error(), "仅支持 http(s) 链接");
}

}  // namespace
}  // namespace qor::panel
