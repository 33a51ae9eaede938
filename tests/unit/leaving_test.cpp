// Leaving a window where the backend asks: one question per window, dialogs never abandoned, the
// system's quit answered once.
#include "shell/leaving.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::shell {
namespace {

TEST(LeaveQuestion, EveryoneWhoAskedWhileItWasOpenHearsTheOneAnswer) {
  LeaveQuestion question;
  std::vector<std::string> heard;
  EXPECT_TRUE(question.join([&](bool leave) { heard.push_back(leave ? "close:leave" : "close"); }));
  // The Dock's Quit and the update offer while the close button's question is up: no second one.
  EXPECT_FALSE(question.join([&](bool leave) { heard.push_back(leave ? "dock:leave" : "dock"); }));
  EXPECT_FALSE(
      question.join([&](bool leave) { heard.push_back(leave ? "offer:leave" : "offer"); }));
  EXPECT_TRUE(question.open());
  question.answer(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"close", "dock", "offer"}));
  EXPECT_FALSE(question.open());

  // Closed before anyone hears it: whoever heard "stay" may ask again at once, and opens a new one.
  heard.clear();
  bool reopened = false;
  question.join([&](bool) {
    reopened = question.join([&](bool leave) { heard.push_back(leave ? "again:leave" : "again"); });
  });
  question.answer(false);
  EXPECT_TRUE(reopened);
  EXPECT_TRUE(question.open());
  question.answer(true);
  EXPECT_EQ(heard, (std::vector<std::string>{"again:leave"}));
  // An answer with nobody asking (a sheet taken down twice) reaches no one.
  question.answer(true);
  EXPECT_EQ(heard.size(), 1u);
}

TEST(PageDialogs, TheOnesStillUpAreEndedOnceAndAnsweredOnesNever) {
  PageDialogs dialogs;
  EXPECT_TRUE(dialogs.silence_is_consent());
  std::vector<std::string> ended;
  const auto alert = dialogs.opened([&] { ended.push_back("alert"); });
  const auto confirm = dialogs.opened([&] { ended.push_back("confirm"); });
  // A chooser whose ending answers it, as a sheet's completion does, and opens one more dialog.
  PageDialogs::Id chooser = 0;
  chooser = dialogs.opened([&] {
    ended.push_back("chooser");
    dialogs.answered(chooser);
    dialogs.opened([&] { ended.push_back("opened while ending"); });
  });
  EXPECT_FALSE(dialogs.silence_is_consent());
  dialogs.answered(alert);
  dialogs.answered(alert);
  dialogs.end_all();
  EXPECT_EQ(ended, (std::vector<std::string>{"confirm", "chooser", "opened while ending"}));
  EXPECT_TRUE(dialogs.silence_is_consent());
  dialogs.answered(confirm);  // the engine's late answer of one already ended changes nothing
  dialogs.end_all();
  EXPECT_EQ(ended.size(), 3u);
}

TEST(TerminateReply, AnsweredOnceAndNeverBeforeTheSystemWasToldToWait) {
  using Now = TerminateReply::Now;
  const struct {
    const char* name;
    std::vector<bool> before;  // answers given before the call returns
    Now returned;
    std::vector<bool> after;  // answers given after it
    std::vector<bool> sent;
  } cases[] = {
      {"answered later: leave", {}, Now::Later, {true}, {true}},
      {"answered later: stay", {}, Now::Later, {false}, {false}},
      {"answered later twice", {}, Now::Later, {false, true}, {false}},
      {"answered at once: leave", {true}, Now::Terminate, {}, {}},
      {"answered at once: stay", {false}, Now::Cancel, {}, {}},
      {"answered at once, then again", {true, false}, Now::Terminate, {false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminateReply reply;
    std::vector<bool> sent;
    ASSERT_TRUE(reply.begin([&](bool terminate) { sent.push_back(terminate); }));
    for (bool answer : c.before) reply.answered(answer);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(reply.returning(), c.returned);
    for (bool answer : c.after) reply.answered(answer);
    EXPECT_EQ(sent, c.sent);
    EXPECT_FALSE(reply.waiting());
  }

  // A second quit while the first waits asks nothing; the first one's answer settles it.
  TerminateReply reply;
  int sent = 0;
  ASSERT_TRUE(reply.begin([&](bool) { ++sent; }));
  EXPECT_EQ(reply.returning(), Now::Later);
  EXPECT_FALSE(reply.begin([&](bool) { sent += 100; }));
  EXPECT_TRUE(reply.waiting());
  reply.answered(true);
  EXPECT_EQ(sent, 1);
  // Once settled, the next quit is a new one.
  EXPECT_TRUE(reply.begin([&](bool) {}));
}

}  // namespace
}  // namespace qor::shell
