#include "app/args.h"

#include <string>

#include "common/json_text.h"

namespace qor::app {

namespace {

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

// The JSON reader's own description of the mismatch, without its "[json.exception...] " tag.
std::string mismatch(const nlohmann::json& value, ArgType type) {
  try {
    switch (type) {
      case ArgType::String:
        (void)value.get<std::string>();
        break;
      case ArgType::Number:
        (void)value.get<double>();
        break;
      case ArgType::Boolean:
        (void)value.get<bool>();
        break;
    }
  } catch (const nlohmann::json::type_error& e) {
    return json_error_text(e);
  }
  return {};
}

bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::Number:
      return value.is_number();
    case ArgType::Boolean:
      return value.is_boolean();
  }
  return false;
}

}  // namespace

Status check_args(std::string_view command, const nlohmann::json& args,
                  std::span<const ArgRule> rules) {
  for (const ArgRule& rule : rules) {
    const auto it = args.is_object() ? args.find(rule.key) : args.end();
    const bool absent = !args.is_object() || it == args.end();
    if (absent || it->is_null()) {
      if (rule.optional) continue;
      if (absent) {
        return fail(invalid(
            command, rule.key,
            "command " + std::string(command) + " missing required key " + std::string(rule.key)));
      }
    }
    if (!has_type(*it, rule.type))
      return fail(invalid(command, rule.key, mismatch(*it, rule.type)));
  }
  return {};
}

}  // namespace qor::app
