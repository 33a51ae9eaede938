// One client per user and home, with the real binary: a second launch raises the running client's
// window and ends without one of its own; a client with another home runs alongside; a killed
// client does not block the next start; launches at the same moment leave one client.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "client.h"

namespace qor::test {
namespace {

const std::string kHandedOver = "[qor-desktop] 已在运行，已切换到打开的窗口\n";
const std::string kPresented = "[qor-desktop] 另一次启动转到了这里，已切换到本窗口";

class Instance : public testing::Test {
 protected:
  // Every client of a test shares one runtime directory, as one user's session would.
  Client::Options options(const TempDir& root) const {
    return {
        *desktop_, root.path(), QOR_DESKTOP_BIN, {{"XDG_RUNTIME_DIR", runtime_.path().string()}}};
  }
  // The window that `client` shows.
  std::string window_of(Client& client) { return desktop_->window_of(client); }
  bool focus_reaches(Client& client, const std::string& window) {
    return wait_until([&] { return desktop_->focused(client) == window; },
                      "the keyboard focus on window " + window);
  }
  // The names and times of everything in a client's home.
  static std::map<std::string, fs::file_time_type> listing(const fs::path& home) {
    std::map<std::string, fs::file_time_type> out;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      out[entry.path().string()] = entry.last_write_time();
    }
    return out;
  }

  TempDir runtime_, a_, b_;
  std::unique_ptr<Desktop> desktop_ = start_desktop(1280, 800);
};

TEST_F(Instance, ASecondLaunchRaisesTheRunningClientAndAnotherHomeRunsAlongside) {
  write_file(home_of(a_.path()) / "desktop-mode.json", mode_record("local", ""));
  Client a(options(a_));
  ASSERT_TRUE(a.ready());
  const std::string a_window = window_of(a);
  Client b(options(b_));
  ASSERT_TRUE(b.ready()) << "another home is another client";
  const std::string b_window = window_of(b);
  ASSERT_NE(a_window, b_window);
  ASSERT_TRUE(focus_reaches(b, b_window)) << "a new window takes the keyboard";

  const auto home_before = listing(home_of(a_.path()));
  Client again(options(a_));
  EXPECT_EQ(again.process().wait_exit(), 0) << again.process().err();
  EXPECT_EQ(again.process().out(), kHandedOver);
  EXPECT_EQ(again.process().err(), "");
  EXPECT_TRUE(a.process().wait_output(kPresented));
  EXPECT_TRUE(focus_reaches(a, a_window));
  EXPECT_EQ(listing(home_of(a_.path())), home_before) << "the second launch left the home alone";

  // Neither client went, and no third window came.
  EXPECT_TRUE(a.process().running());
  EXPECT_TRUE(b.process().running());
  EXPECT_FALSE(b.main_view().empty());
  const auto windows = desktop_->windows(a);
  EXPECT_EQ(windows.size(), 2u) << testing::PrintToString(windows);
}

TEST_F(Instance, AKilledClientDoesNotBlockTheNextStart) {
  {
    Client crashed(options(a_));
    ASSERT_TRUE(crashed.ready());
    kill(crashed.process().pid(), SIGKILL);
    crashed.process().wait_exit();
  }
  Client next(options(a_));
  ASSERT_TRUE(next.ready());
  EXPECT_FALSE(next.process().out().starts_with(kHandedOver)) << next.process().out();
}

TEST_F(Instance, LaunchesAtTheSameMomentLeaveOneClient) {
  Client one(options(a_));
  Client two(options(a_));
  wait_until([&] { return !one.process().running() || !two.process().running(); },
             "one launch to end");
  Client& ended = one.process().running() ? two : one;
  Client& stays = one.process().running() ? one : two;
  EXPECT_EQ(ended.process().wait_exit(), 0) << ended.process().err();
  EXPECT_EQ(ended.process().out(), kHandedOver);
  ASSERT_TRUE(stays.ready());
  EXPECT_FALSE(stays.main_view().empty());
}

}  // namespace
}  // namespace qor::test
