// The command table and its dispatch: exact names, immediate commands on the main thread, task
// commands on the worker pool, exactly one reply per call.
#pragma once

#include <asio/thread_pool.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "common/result.h"
#include "config/config.h"
#include "shell/shell.h"

namespace qor::app {

using json = nlohmann::json;
using Handler = std::function<Result<json>(const json& args)>;

enum class Runs { Immediate, Task };

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgRule> args;
  Handler run;
};

class Commands {
 public:
  Commands(shell::Shell& shell, const config::BuiltInConfig& config, asio::thread_pool& pool);

  // Takes the call (true) when `name` is in the table, and then replies exactly once; answers
  // false for any other name and does nothing else. Main thread.
  bool handle(std::string_view name, const json& args, shell::Reply reply);

  // Supplies the body of a table command; the name must be in the table.
  void define(std::string_view name, Handler run);

 private:
  std::vector<Command> table_;
  asio::thread_pool& pool_;
};

}  // namespace qor::app
