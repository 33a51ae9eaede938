// Pieces of the URL parser shared between its source files; not part of the public API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qor::url::detail {

// The URL Standard's percent-encode sets, each a superset of the one before it.
enum class EncodeSet : std::uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
};

// True when byte b of a UTF-8 string must be percent-encoded in the set. Bytes >= 0x80 always are,
// so encoding UTF-8 byte by byte equals the URL Standard's per-code-point UTF-8 percent-encode.
bool in_encode_set(unsigned char b, EncodeSet set);

inline void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

inline void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  if (in_encode_set(b, set)) {
    percent_encode_byte(out, b);
  } else {
    out += static_cast<char>(b);
  }
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view input);

// The host parser; the result is the serialized host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// The URL Standard's "domain to ASCII" with beStrict false. Input is valid UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

// Punycode (RFC 3492) over code points; false when the input is not valid Punycode.
bool punycode_decode(std::string_view input, std::u32string& out);
bool punycode_encode(std::u32string_view input, std::string& out);

inline bool is_ascii_alpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

}  // namespace qor::url::detail
