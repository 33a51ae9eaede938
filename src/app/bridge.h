// The command bridge's native end: every page call passes the gate, then reaches the command
// table (or the event service). Plain C++; the shell backend delivers the calls.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "config/config.h"
#include "shell/shell.h"

namespace qor::app {

class Bridge {
 public:
  Bridge(shell::Shell& shell, const config::AccessRules& rules, Commands& commands)
      : shell_(shell), rules_(rules), commands_(commands) {}

  // Main thread. `args` is the call's JSON text; empty means no arguments.
  void handle(const shell::Caller& caller, std::string_view name, std::string_view args,
              shell::Reply reply);

  // Calls that only the client's own pages may make, whatever a build grants: the handler takes
  // the reply (true) or leaves the call to the command table. Set before the first call.
  using OwnPageCalls =
      std::function<bool(const shell::Caller&, std::string_view name, shell::Reply& reply)>;
  void add_own_page_calls(OwnPageCalls calls) { own_page_calls_.push_back(std::move(calls)); }

 private:
  shell::Shell& shell_;
  const config::AccessRules& rules_;
  Commands& commands_;
  std::vector<OwnPageCalls> own_page_calls_;
};

}  // namespace qor::app
