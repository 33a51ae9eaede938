// The command bridge's native end: every page call passes the gate, then reaches the command
// table (or the event service). Plain C++; the shell backend delivers the calls.
#pragma once

#include <string_view>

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

 private:
  shell::Shell& shell_;
  const config::AccessRules& rules_;
  Commands& commands_;
};

}  // namespace qor::app
