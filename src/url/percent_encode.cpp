#include <array>

#include "url/internal.h"

namespace qor::url::detail {

namespace {

// Bit s of entry b says whether byte b is in EncodeSet s. The sets do not nest in a single chain
// (the fragment set has '`' and the query set lacks it; the path set lacks the special-query '\''),
// so each set is built on its own.
constexpr std::array<std::uint8_t, 128> make_table() {
  std::array<std::uint8_t, 128> t{};
  const auto add = [&t](EncodeSet set, std::string_view base_of, std::string_view extra) {
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<int>(set));
    for (int c = 0; c < 0x20; ++c) t[c] |= bit;
    t[0x7F] |= bit;
    for (char c : base_of) t[static_cast<unsigned char>(c)] |= bit;
    for (char c : extra) t[static_cast<unsigned char>(c)] |= bit;
  };
  constexpr std::string_view kQuery = " \"#<>";
  constexpr std::string_view kPath = " \"#<>?^`{}";
  constexpr std::string_view kUserinfo = " \"#<>?^`{}/:;=@[\\]|";
  add(EncodeSet::kC0Control, "", "");
  add(EncodeSet::kFragment, " \"<>`", "");
  add(EncodeSet::kQuery, kQuery, "");
  add(EncodeSet::kSpecialQuery, kQuery, "'");
  add(EncodeSet::kPath, kPath, "");
  add(EncodeSet::kUserinfo, kUserinfo, "");
  add(EncodeSet::kComponent, kUserinfo, "$%&+,");
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  if (b >= 0x80) return true;
  return (kTable[b] >> static_cast<int>(set)) & 1u;
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view input) {
  const auto hex = [](char c) -> int {
    return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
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
