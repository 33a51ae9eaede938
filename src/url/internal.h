// Pieces of the URL parser shared between its source files; not part of the public API.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

// Bit s of entry b says whether byte b is in EncodeSet s. The sets do not nest in a single chain
// (the fragment set has '`' and the query set lacks it; the path set lacks the special-query '\''),
// so each set is built on its own.
constexpr std::array<std::uint8_t, 128> make_encode_table() {
  std::array<std::uint8_t, 128> t{};
  const auto add = [&t](EncodeSet set, std::string_view chars) {
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<int>(set));
    for (int c = 0; c < 0x20; ++c) t[c] |= bit;
    t[0x7F] |= bit;
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bit;
  };
  add(EncodeSet::kC0Control, "");
  add(EncodeSet::kFragment, " \"<>`");
  add(EncodeSet::kQuery, " \"#<>");
  add(EncodeSet::kSpecialQuery, " \"#<>'");
  add(EncodeSet::kPath, " \"#<>?^`{}");
  add(EncodeSet::kUserinfo, " \"#<>?^`{}/:;=@[\\]|");
  add(EncodeSet::kComponent, " \"#<>?^`{}/:;=@[\\]|$%&+,");
  return t;
}

inline constexpr auto kEncodeTable = make_encode_table();

// True when byte b of a UTF-8 string must be percent-encoded in the set. Bytes >= 0x80 always are,
// so encoding UTF-8 byte by byte equals the URL Standard's per-code-point UTF-8 percent-encode.
inline bool in_encode_set(unsigned char b, EncodeSet set) {
  return b >= 0x80 || ((kEncodeTable[b] >> static_cast<int>(set)) & 1u);
}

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

// UTS #46 ToUnicode of a serialized domain, with the same options; nothing when any label fails.
std::optional<std::string> domain_to_unicode(std::string_view domain);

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
