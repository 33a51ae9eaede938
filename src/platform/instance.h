// One client per user and client home. The first launch holds a claim; a later launch with the
// same home asks the holder to show its window and ends. A lock file and a socket in a directory
// only the user can reach, keyed by the home: on Linux in the runtime directory, on macOS in the
// user's Library folder (its temporary folders are swept of files left untouched for days).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qor::platform {

struct InstanceOptions {
  // Where the claim's directory "qor-desktop" is made ($XDG_RUNTIME_DIR on Linux); without a
  // usable one, a directory of the user's own under `temp_dir`.
  std::optional<std::string> runtime_dir;
  std::string temp_dir = "/tmp";
  // How long a later launch waits for the running client to take its request.
  std::chrono::milliseconds answer_within{5000};
};

// The options for this process's user and environment.
InstanceOptions instance_options();

// macOS's: "Library/Application Support" in the user's home folder `user_home`, a folder of the
// user's own that nothing sweeps.
InstanceOptions home_instance_options(std::string_view user_home);

class InstanceClaim;

struct Claim {
  enum Role {
    First,       // this process is the client, and `held` its claim
    HandedOver,  // the running client took the request to show its window
    NoAnswer,    // a client holds the claim but did not take the request in time
    Unguarded,   // no safe place for a claim; `why` says why
  };
  Role role = Unguarded;
  std::string why;
  std::unique_ptr<InstanceClaim> held;
};

// Claims the client of `home` for this process. Homes that name the same directory are one
// client. Any thread; blocks at most about `answer_within`.
Claim claim_instance(std::string_view home, const InstanceOptions& options = instance_options());

// The running client's claim. Going, it stops serving and gives the claim up, so that the next
// launch becomes the client.
class InstanceClaim {
 public:
  struct State;
  explicit InstanceClaim(std::unique_ptr<State> state);
  ~InstanceClaim();
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;

  // From now on, each request of a later launch runs `present` on a thread of the claim's own.
  // Requests made before wait for this. Once per claim.
  Status serve(std::function<void()> present);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qor::platform
