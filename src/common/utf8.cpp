/*
 * Decodes, checks, repairs and cuts UTF-8 text. One strict decoder serves both validation and
 * lossy decoding. It reports ill-formed input with a value outside the Unicode range, so a genuine
 * U+FFFD in the text still counts as valid.
 */
#include "common/utf8.h"

namespace qor::utf8 {

namespace {

constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Needs i below s.size(). Every path moves i forward, which is what ends the callers' loops.
char32_t decode_checked(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  // Bounds for the next byte. Some lead bytes narrow them for the second byte only: E0 and F0
  // raise the lower one to exclude overlong forms, F4 cuts the upper one to stay within U+10FFFF.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
    need = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
    need = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kIllFormed;
  }
  std::size_t k = i + 1;
  for (int n = 0; n < need; ++n, ++k) {
    if (k >= s.size() || byte(k) < lower || byte(k) > upper) {
      // The offending byte is left unread because it may begin the next character: E2 82 41 gives
      // one failure, then "A".
      i = k;
      return kIllFormed;
    }
    lower = 0x80;
    upper = 0xBF;
    // For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  i = k;
  return cp;
}

}  // namespace

char32_t decode(std::string_view s, std::size_t& i) {
  const char32_t cp = decode_checked(s, i);
  return cp == kIllFormed ? kReplacement : cp;
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (decode_checked(s, i) == kIllFormed) return false;
  }
  return true;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lossy(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  // Only a starting guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) append(out, decode(s, i));
  return out;
}

std::string_view prefix(std::string_view s, std::size_t size) {
  if (s.size() <= size) return s;
  // Back over continuation bytes to the first byte of the character that would be split.
  while (size > 0 && (static_cast<unsigned char>(s[size]) & 0xC0) == 0x80) --size;
  return s.substr(0, size);
}

}  // namespace qor::utf8
