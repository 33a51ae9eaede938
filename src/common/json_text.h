#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qor {

// The JSON reader's or writer's own description, without its "[json.exception.…] " tag.
inline std::string json_error_text(const nlohmann::json::exception& e) {
  std::string text = e.what();
  if (const auto tag = text.find("] "); text.starts_with("[json.exception") &&
                                        tag != std::string::npos) {
    text.erase(0, tag + 2);
  }
  return text;
}

}  // namespace qor
