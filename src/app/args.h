// Argument checks of the command bridge, made before a command's own code runs.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "common/result.h"

namespace qor::app {

enum class ArgType { String, Number, Boolean };

struct ArgRule {
  std::string_view key;
  ArgType type;
  bool optional = false;  // may be absent or null
};

// Checks `args` against the rules in order; the first missing or mistyped key is reported as
// "invalid args `<key>` for command `<command>`: <reason>".
Status check_args(std::string_view command, const nlohmann::json& args,
                  std::span<const ArgRule> rules);

}  // namespace qor::app
