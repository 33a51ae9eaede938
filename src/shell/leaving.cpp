/*
 * Keeps the state behind leaving a window: who waits for the leave answer, which page dialogs are
 * up, and where a system quit stands. A callback is taken out of its member before it runs, so it
 * may call back into the same object. A quit goes from begin to returning, with its answer held if
 * it comes in between and sent if it comes after.
 */
#include "shell/leaving.h"

#include <utility>

namespace qor::shell {

bool LeaveQuestion::join(Done done) {
  const bool first = waiting_.empty();
  waiting_.push_back(std::move(done));
  return first;
}

void LeaveQuestion::answer(bool leave) {
  auto waiting = std::exchange(waiting_, {});
  for (auto& done : waiting) {
    if (done) done(leave);
  }
}

PageDialogs::Id PageDialogs::opened(std::function<void()> end) {
  // Ids only grow, so the map's first entry is the oldest dialog, which end_all relies on.
  const Id id = ++next_;
  up_.emplace(id, std::move(end));
  return id;
}

void PageDialogs::answered(Id id) {
  up_.erase(id);
}

void PageDialogs::end_all() {
  // Taken out before it runs: ending a dialog answers it, which may come back here.
  while (!up_.empty()) {
    auto end = std::move(up_.begin()->second);
    up_.erase(up_.begin());
    if (end) end();
  }
}

bool TerminateReply::begin(std::function<void(bool terminate)> send) {
  if (state_ != State::Idle) return false;
  state_ = State::Asking;
  early_.reset();
  send_ = std::move(send);
  return true;
}

void TerminateReply::answered(bool terminate) {
  switch (state_) {
    case State::Idle:
      return;
    case State::Asking:
      if (!early_) early_ = terminate;
      return;
    case State::Later: {
      state_ = State::Idle;
      auto send = std::exchange(send_, nullptr);
      if (send) send(terminate);
      return;
    }
  }
}

TerminateReply::Now TerminateReply::returning() {
  if (state_ != State::Asking) return Now::Later;
  if (early_) {
    state_ = State::Idle;
    send_ = nullptr;
    return *early_ ? Now::Terminate : Now::Cancel;
  }
  state_ = State::Later;
  return Now::Later;
}

}  // namespace qor::shell
