// The URL Standard's host parser (section "Host parsing") with the IPv4, IPv6 and opaque-host
// parsers it calls, and the serializers of the two IP address kinds (section "Host serializing").
// Each function is named after the algorithm it follows, and the IP address parsers' branches carry
// the numbers of the steps they follow. Validation errors never change the result and are left out.
#include <array>
#include <optional>

#include "common/utf8.h"
#include "url/internal.h"
#include "url/url.h"

namespace qor::url::detail {

namespace {

// A forbidden host code point.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A forbidden domain code point.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Large enough that any IPv4 part above it fails, small enough not to overflow while accumulating.
constexpr std::uint64_t kIpv4Cap = std::uint64_t{1} << 40;

// The IPv4 number parser; nullopt is failure. Values saturate at kIpv4Cap so long digit runs
// cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;  // 1.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {  // 4.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {  // 5.
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. to 8.: an input left empty gives 0.
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    } else if (radix != 16 && c >= '0' && c < '0' + radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kIpv4Cap) value = kIpv4Cap;
  }
  return value;
}

// The ends in a number checker.
bool ends_in_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {  // 2.
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  const std::size_t dot = input.rfind('.');  // 3.
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  return digits || parse_ipv4_number(last).has_value();  // 4. and 5.
}

// The IPv4 parser, and the IPv4 serializer on its result.
Result<std::string> parse_ipv4(std::string_view input) {
  // 2. A single trailing dot is allowed: "1.2.3.4." is 1.2.3.4.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  // 3. and 5. in one walk over the parts: a fifth part and a part that is no number fail alike.
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return fail(std::string(kInvalidIpv4));
    const auto n = parse_ipv4_number(part);
    if (!n) return fail(std::string(kInvalidIpv4));
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // 7. and 8.: each number but the last is one byte, and the last fills the bytes left over.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(std::string(kInvalidIpv4));
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail(std::string(kInvalidIpv4));
  std::uint64_t ipv4 = last;  // 9. to 12.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// The IPv6 parser; nullopt is failure. -1 stands for the EOF code point and for a null compress.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {  // 5.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {                   // 6.
    if (piece == 8) return std::nullopt;  // 6.1
    if (at(p) == ':') {                   // 6.2
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;  // 6.3
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {  // 6.4
      const int c = at(p);
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {  // 6.5
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {  // 6.5.5
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;  // 6.5.6
      break;
    }
    if (at(p) == ':') {  // 6.6
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {  // 6.7
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);  // 6.8 and 6.9
  }
  if (compress != -1) {  // 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {  // 8.
    return std::nullopt;
  }
  return address;
}

// The IPv6 serializer, inside the brackets the host serializer adds.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The opaque-host parser.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) {
      return fail(std::string(kInvalidHostCharacter));
    }
  }
  std::string out;
  out.reserve(input.size());
  append_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

// The host parser.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(std::string(kInvalidIpv6));
    const auto address = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!address) return fail(std::string(kInvalidIpv6));
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // The input is valid UTF-8 already; only percent-decoding can make it otherwise.
  const std::string domain = input.find('%') == std::string_view::npos
                                 ? std::string(input)
                                 : utf8::lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii.ok()) return ascii;
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) {
      return fail(std::string(kInvalidDomainCharacter));
    }
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace qor::url::detail
