// How much of the pages' notifications reaches the desktop: text cut where a character begins,
// and a pace a person can read.
#include "shell/notification_limits.h"

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "shell/backend.h"

namespace qor::shell {
namespace {

TEST(NotificationLimits, TextIsCutWhereACharacterBegins) {
  const struct {
    std::string text;
    std::size_t bytes;
    std::string fitted;
  } cases[] = {
      {"", 10, ""},
      {"abc", 3, "abc"},
      {"abcdef", 5, "ab…"},
      {"abcd", 3, "…"},
      {"新消息", 9, "新消息"},
      {"新消息x", 9, "新消…"},
      {"新消息", 8, "新…"},
      {"😀😀", 6, "…"},
      // Less room than the ellipsis: the characters that fit, no mark.
      {"abc", 2, "ab"},
      {"新", 2, ""},
      // Bytes that are no UTF-8 are replaced, and what they grow to still fits.
      {"a\xFF"
       "b",
       10,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xFF\xFF\xFF", 4, "…"},
      {"ab\xE6\x96", 10, "ab\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string fitted = fit_text(c.text, c.bytes);
    EXPECT_EQ(fitted, c.fitted) << testing::PrintToString(c.text) << " in " << c.bytes;
    EXPECT_LE(fitted.size(), c.bytes);
    EXPECT_TRUE(utf8::valid(fitted));
  }
}

TEST(NotificationLimits, WhatTheDesktopIsAskedToShow) {
  const std::string address = "https://work.example/" + std::string(kNotificationIconBytes, 'a');
  const auto n = for_desktop({std::string(1000, 't'), std::string(5000, 'b'), address,
                              std::string(kNotificationTagBytes, 'g') + "新"});
  EXPECT_EQ(n.title.size(), kNotificationTitleBytes);
  EXPECT_EQ(n.body.size(), kNotificationBodyBytes);
  EXPECT_EQ(n.icon, "");  // too long to be an address the page meant
  EXPECT_EQ(n.tag, std::string(kNotificationTagBytes, 'g'));
  const auto small = for_desktop({"新消息", "明天见", "https://work.example/a.png", "chat"});
  EXPECT_EQ(small.title, "新消息");
  EXPECT_EQ(small.body, "明天见");
  EXPECT_EQ(small.icon, "https://work.example/a.png");
  EXPECT_EQ(small.tag, "chat");
}

TEST(NotificationLimits, ABurstThenOneEveryIntervalAndEachFloodLoggedOnce) {
  using V = NotificationPace::Verdict;
  const NotificationPace::Clock::time_point start{std::chrono::hours(1)};
  const struct Step {
    int at;  // intervals after the start
    int times;
    V verdict;
  } steps[] = {
      {0, kNotificationBurst, V::Show},
      {0, 1, V::FirstDrop},
      {0, 100, V::Drop},
      // One more each interval; the flood goes on, logged already.
      {1, 1, V::Show},
      {1, 1, V::Drop},
      {2, 1, V::Show},
      {2, 1, V::Drop},
      // Quiet until the whole burst is back: a new flood is a new line.
      {2 + kNotificationBurst + 1, kNotificationBurst, V::Show},
      {2 + kNotificationBurst + 1, 1, V::FirstDrop},
  };
  NotificationPace pace;
  for (const auto& step : steps) {
    for (int i = 0; i < step.times; ++i) {
      ASSERT_EQ(pace.admit(start + step.at * kNotificationInterval), step.verdict)
          << "at " << step.at << ", call " << i;
    }
  }
}

}  // namespace
}  // namespace qor::shell
