// Domain to ASCII: UTS #46 processing through libidn2, with the URL Standard's options where
// libidn2's own rules are stricter.
#include <idn2.h>

#include <algorithm>
#include <optional>

#include "common/utf8.h"
#include "url/internal.h"
#include "url/url.h"

namespace qor::url::detail {

namespace {

// The URL Standard sets no length limit on labels; this one bounds the work (Punycode is
// quadratic in the label length) while staying far above DNS's 63 bytes.
constexpr std::size_t kMaxIdnaLabelBytes = 256;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

bool starts_with_xn(std::string_view s) {
  return s.size() >= 4 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'n' && s[2] == '-' &&
         s[3] == '-';
}

bool starts_with_xn(std::u32string_view s) {
  return s.size() >= 4 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'n' && s[2] == '-' &&
         s[3] == '-';
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::u32string to_code_points(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) out += utf8::decode(utf8, i);
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) utf8::append(out, c);
  return out;
}

// Rough test for right-to-left scripts, used only to keep the fallbacks below away from labels
// where libidn2's bidi checks matter.
bool has_rtl(std::u32string_view s) {
  return std::any_of(s.begin(), s.end(), [](char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF);
  });
}

int lookup(const std::string& label, std::string& out) {
  char* result = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                reinterpret_cast<std::uint8_t**>(&result), IDN2_NONTRANSITIONAL);
  if (rc == IDN2_OK) out.assign(result ? result : "");
  idn2_free(result);
  return rc;
}

// One label mapped and validated by libidn2, given back as code points (the U-label).
std::optional<std::u32string> map_piece(const std::string& utf8_label, int& rc) {
  std::string ascii;
  rc = lookup(utf8_label, ascii);
  if (rc != IDN2_OK || ascii.find('.') != std::string::npos) return std::nullopt;
  if (!starts_with_xn(ascii)) return to_code_points(ascii);
  std::u32string decoded;
  if (!punycode_decode(std::string_view(ascii).substr(4), decoded)) return std::nullopt;
  return decoded;
}

// libidn2 reports an over-long A-label as one of these, depending on where it notices.
bool too_long(int rc) {
  return rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

bool recoverable(int rc) {
  return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || too_long(rc);
}

// libidn2 applies IDNA2008's hyphen rules and DNS length limits, which the URL Standard turns
// off (CheckHyphens=false, VerifyDnsLength=false). Hyphens are swapped for a digit absent from
// the label, and over-long labels are mapped in pieces split between ASCII characters, which
// neither NFC nor the contextual rules join across.
std::optional<std::u32string> map_label_leniently(std::u32string label) {
  const std::size_t hyphens = std::count(label.begin(), label.end(), U'-');
  char32_t stand_in = 0;
  if (hyphens != 0) {
    if (has_rtl(label) && (label.front() == U'-' || label.back() == U'-')) return std::nullopt;
    // A digit is allowed anywhere a hyphen is under the bidi rules; a letter only in LTR labels.
    const std::u32string_view candidates =
        has_rtl(label) ? U"0123456789" : U"0123456789abcdefghijklmnopqrstuvwxyz";
    for (char32_t candidate : candidates) {
      const bool used = std::any_of(label.begin(), label.end(), [&](char32_t c) {
        return c < 0x80 && ascii_lower(static_cast<char>(c)) == static_cast<char>(candidate);
      });
      if (!used) {
        stand_in = candidate;
        break;
      }
    }
    if (stand_in == 0) return std::nullopt;
    std::replace(label.begin(), label.end(), U'-', stand_in);
  }
  int rc = IDN2_OK;
  std::optional<std::u32string> mapped = map_piece(to_utf8(label), rc);
  if (!mapped) {
    if (!too_long(rc) || has_rtl(label)) {
      return std::nullopt;
    }
    mapped.emplace();
    for (std::size_t i = 0; i < label.size();) {
      if (label[i] < 0x80 && (i + 1 == label.size() || label[i + 1] < 0x80)) {
        *mapped += static_cast<char32_t>(ascii_lower(static_cast<char>(label[i++])));
        continue;
      }
      // A non-ASCII run keeps the ASCII character before it, which it may compose with.
      std::size_t end = i + 1;
      while (end < label.size() && label[end] >= 0x80) ++end;
      const auto piece = map_piece(to_utf8(label.substr(i, end - i)), rc);
      if (!piece) return std::nullopt;
      *mapped += *piece;
      i = end;
    }
  }
  if (stand_in != 0) {
    if (static_cast<std::size_t>(std::count(mapped->begin(), mapped->end(), stand_in)) != hyphens) {
      return std::nullopt;
    }
    std::replace(mapped->begin(), mapped->end(), stand_in, U'-');
  }
  return mapped;
}

// A label with non-ASCII code points to its ASCII form.
std::optional<std::string> unicode_label_to_ascii(std::string_view label) {
  if (label.size() > kMaxIdnaLabelBytes || starts_with_xn(label)) return std::nullopt;
  // Current UTS #46 data maps U+1E9E to U+00DF; libidn2's older tables give "ss", a different
  // host rather than a failure, so this one mapping is applied first.
  std::string copy(label);
  for (std::size_t at = copy.find("\xE1\xBA\x9E"); at != std::string::npos;
       at = copy.find("\xE1\xBA\x9E", at)) {
    copy.replace(at, 3, "\xC3\x9F");
  }
  std::string ascii;
  const int rc = lookup(copy, ascii);
  if (rc == IDN2_OK) return ascii;
  if (!recoverable(rc)) return std::nullopt;
  const auto mapped = map_label_leniently(to_code_points(copy));
  if (!mapped || starts_with_xn(*mapped)) return std::nullopt;
  if (is_ascii(*mapped)) {
    std::string out;
    for (char32_t c : *mapped) out += static_cast<char>(c);
    return out;
  }
  std::string encoded;
  if (!punycode_encode(*mapped, encoded)) return std::nullopt;
  return "xn--" + encoded;
}

// An ASCII label starting with "xn--" must decode to a valid label that encodes back to itself.
bool valid_a_label(std::string_view lower) {
  if (lower.size() > kMaxIdnaLabelBytes) return false;
  std::u32string decoded;
  if (!punycode_decode(lower.substr(4), decoded) || decoded.empty() || is_ascii(decoded)) {
    return false;
  }
  const auto again = unicode_label_to_ascii(to_utf8(decoded));
  return again && *again == lower;
}

// Splits on the full stop and the three other dots that UTS #46 maps to it.
std::size_t next_separator(std::string_view s, std::size_t from, std::size_t& width) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '.') {
      width = 1;
      return i;
    }
    const std::string_view rest = s.substr(i, 3);
    if (rest == "\xE3\x80\x82" || rest == "\xEF\xBC\x8E" || rest == "\xEF\xBD\xA1") {
      width = 3;
      return i;
    }
  }
  width = 0;
  return s.size();
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII domain comes out of UTS #46 lower-cased and otherwise unchanged with the URL
  // Standard's options; the URL Standard skips the "xn--" checks for it.
  if (is_ascii(domain)) {
    if (domain.empty()) return fail(std::string(kInvalidIdn));
    return to_lower(domain);
  }
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t width = 0;
    const std::size_t end = next_separator(domain, start, width);
    const std::string_view label = domain.substr(start, end - start);
    if (label.find('\0') != std::string_view::npos) {
      return fail(std::string(kInvalidDomainCharacter));
    }
    if (is_ascii(label)) {
      std::string lower = to_lower(label);
      if (starts_with_xn(lower) && !valid_a_label(lower)) return fail(std::string(kInvalidIdn));
      out += lower;
    } else {
      const auto ascii = unicode_label_to_ascii(label);
      if (!ascii) return fail(std::string(kInvalidIdn));
      out += *ascii;
    }
    if (width == 0) break;
    out += '.';
    start = end + width;
  }
  if (out.empty()) return fail(std::string(kInvalidIdn));
  return out;
}

namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFF;

std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::uint32_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return static_cast<std::uint32_t>((c | 0x20) - 'a');
  return kBase;
}

}  // namespace

bool punycode_decode(std::string_view input, std::u32string& out) {
  out.clear();
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t i = 0; i < delimiter; ++i) {
      if (static_cast<unsigned char>(input[i]) >= 0x80) return false;
      out += static_cast<char32_t>(input[i]);
    }
    in = delimiter > 0 ? delimiter + 1 : 0;
  }
  std::uint64_t n = kInitialN, i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return false;
      const std::uint32_t digit = decode_digit(input[in++]);
      if (digit >= kBase) return false;
      if (digit > (kMaxInt - i) / w) return false;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    const std::uint64_t count = out.size() + 1;
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMaxInt - n) return false;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

bool punycode_encode(std::u32string_view input, std::string& out) {
  out.clear();
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t n = kInitialN, delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint64_t m = kMaxInt;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    if (m - n > (kMaxInt - delta) / (handled + 1)) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kMaxInt) return false;
      if (c == n) {
        std::uint64_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          out += encode_digit(static_cast<std::uint32_t>(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out += encode_digit(static_cast<std::uint32_t>(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

}  // namespace qor::url::detail
