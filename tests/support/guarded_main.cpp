// The main of every test program that may touch the network: the tests run in a loopback-only
// network namespace, and a test that tried to reach any other address fails.
#include <gtest/gtest.h>

#include <cstdio>

#include "network_guard.h"

namespace {

class NetworkGuardListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    before_ = qor::test::attempts_outside_loopback();
  }
  // Listeners hear of a test's end in reverse order, so this failure is reported before the
  // result line is printed.
  void OnTestEnd(const testing::TestInfo&) override {
    const auto attempts = qor::test::attempts_outside_loopback() - before_;
    if (attempts > 0) {
      ADD_FAILURE() << "network guard: this test tried " << attempts
                    << " time(s) to reach an address outside loopback; tests and the clients "
                       "they start may only talk to 127.0.0.1 and ::1";
    }
  }
  std::uint64_t before_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  const bool guarded = qor::test::enter_loopback_namespace(&why);
  testing::InitGoogleTest(&argc, argv);
  if (guarded) {
    testing::UnitTest::GetInstance()->listeners().Append(new NetworkGuardListener);
  } else if (!testing::GTEST_FLAG(list_tests)) {
    std::fprintf(stderr, "network guard: no loopback-only namespace here (%s); running unguarded\n",
                 why.c_str());
  }
  return RUN_ALL_TESTS();
}
