#pragma once

#include <string_view>

namespace qor {

inline constexpr std::string_view kOnlyWebAddresses = "仅支持 http(s) 链接";

// Byte for byte and case-sensitive, untrimmed: what the panel and the opener accept.
inline bool is_web_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

}  // namespace qor
