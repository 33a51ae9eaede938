/*
 * Escapes and unescapes percent-encoded text byte by byte, copying whatever needs no change; the
 * encode set decides which bytes are escaped.
 */
#include "url/internal.h"

namespace qor::url::detail {

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t plain = i;
    while (plain < bytes.size() && !in_encode_set(static_cast<unsigned char>(bytes[plain]), set)) {
      ++plain;
    }
    out.append(bytes.substr(i, plain - i));
    // Stepping past the encoded byte lets the next run start after it.
    if (plain < bytes.size()) percent_encode_byte(out, static_cast<unsigned char>(bytes[plain++]));
    i = plain;
  }
}

std::string percent_decode(std::string_view input) {
  const auto hex = [](char c) -> int {
    return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Malformed escapes stay literal: "%4" at the end fails the bounds check.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex(input[i + 1]) * 16 + hex(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace qor::url::detail
