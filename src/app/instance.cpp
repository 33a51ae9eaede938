#include "app/instance.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/log.h"
#include "platform/instance.h"
#include "shell/shell.h"

namespace qor::app {

namespace {

struct Held {
  std::mutex mutex;
  std::optional<std::string> home;  // once this process was the client
  std::unique_ptr<platform::InstanceClaim> claim;
  std::function<void()> present;  // set while requests are served
};

Held& held() {
  static Held h;
  return h;
}

void serve(Held& h) {
  if (!h.claim || !h.present) return;
  if (auto served = h.claim->serve(h.present); !served) {
    log_line(std::string(kUnguardedLog) + served.error());
  }
}

}  // namespace

std::optional<int> claim_instance(std::string_view home) {
  auto claim = platform::claim_instance(home);
  switch (claim.role) {
    case platform::Claim::First: {
      Held& h = held();
      std::lock_guard lock(h.mutex);
      h.home = std::string(home);
      h.claim = std::move(claim.held);
      return std::nullopt;
    }
    case platform::Claim::HandedOver:
      log_line(kHandedOverLog);
      return 0;
    case platform::Claim::NoAnswer:
      log_line(kNoAnswerLog);
      return kNoAnswerExit;
    case platform::Claim::Unguarded:
      log_line(std::string(kUnguardedLog) + claim.why);
      return std::nullopt;
  }
  return std::nullopt;
}

InstanceRequests::InstanceRequests(shell::Shell& shell) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  // The listener's thread only posts; the window is raised on the main thread.
  h.present = [&shell] {
    shell.post([&shell] {
      if (shell.present("main")) log_line(kPresentedLog);
    });
  };
  serve(h);
}

InstanceRequests::~InstanceRequests() {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  h.claim.reset();
  h.present = nullptr;
}

void release_instance() {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  h.claim.reset();
}

void reclaim_instance() {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  if (h.claim || !h.home) return;
  auto claim = platform::claim_instance(*h.home);
  if (claim.role != platform::Claim::First) return;
  h.claim = std::move(claim.held);
  serve(h);
}

}  // namespace qor::app
