// Leaving a window where the backend, not the engine, asks the page and the person (macOS): one
// question per window whatever asks, the page's own dialogs never abandoned, and the system's
// quit answered exactly once and never before it has been told to wait. Plain logic, so that the
// Linux tests run it; cocoa/README.md says where the backend relies on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace qor::shell {

// Logged once when a close waits for the person to answer the page's own dialog first.
inline constexpr std::string_view kWaitingForPageDialog = "关闭窗口前等待页面的对话框被回答";

// The leave question of one window. The close button, Cmd+W, the menu's Quit, the Dock's Quit,
// log-out and the update offer may each ask while it is open: all of them hear its one answer.
class LeaveQuestion {
 public:
  using Done = std::function<void(bool leave)>;

  // True when this caller opens the question and must put it; false when it waits for the one
  // already open.
  bool join(Done done);
  bool open() const { return !waiting_.empty(); }
  // Everyone who asked hears `leave`, in the order they asked. The question is closed before the
  // first of them hears it, so that any of them may ask again.
  void answer(bool leave);

 private:
  std::vector<Done> waiting_;
};

// The engine's dialogs a page has up: alert, confirm, prompt, a file chooser. The engine must hear
// each one's answer exactly once; a dialog left unanswered when its window goes ends the process.
class PageDialogs {
 public:
  using Id = std::uint64_t;

  // `end` answers the dialog with what dismissing it means (no, nothing chosen) and takes it down.
  Id opened(std::function<void()> end);
  // The person answered it: its `end` is dropped.
  void answered(Id id);
  bool any() const { return !up_.empty(); }
  // Ends each dialog still up, once, oldest first; an `end` that opens another ends that too.
  void end_all();

  // Whether the page's silence on the leave probe lets its window close: a page held by its own
  // dialog cannot answer, which is not agreeing.
  bool silence_is_consent() const { return !any(); }

 private:
  std::map<Id, std::function<void()>> up_;
  Id next_ = 0;
};

// The answer to a quit the system lets wait (macOS: applicationShouldTerminate:). An answer that
// arrives before the call returns is returned by it; one that arrives later is sent, once. A quit
// asked again while one waits adds nothing: the first one's answer settles both.
class TerminateReply {
 public:
  enum class Now { Terminate, Cancel, Later };

  // A quit starts; `send` delivers an answer that comes after `returning`. False when one already
  // waits (the caller returns Later and asks nothing).
  bool begin(std::function<void(bool terminate)> send);
  // The question's answer, from whichever side of the return it comes.
  void answered(bool terminate);
  // Just before the system's call returns: what it returns.
  Now returning();
  bool waiting() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Asking, Later };
  State state_ = State::Idle;
  std::optional<bool> early_;
  std::function<void(bool)> send_;
};

}  // namespace qor::shell
