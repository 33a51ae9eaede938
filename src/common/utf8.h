// UTF-8 helpers shared by the modules that take bytes from outside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qor::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at s[i], advancing i. An ill-formed sequence yields kReplacement and
// advances over its maximal subpart, as the Encoding Standard's decoder does.
char32_t decode(std::string_view s, std::size_t& i);

bool valid(std::string_view s);

// Ill-formed subsequences replaced by U+FFFD.
std::string lossy(std::string_view s);

void append(std::string& out, char32_t cp);

// The first `size` bytes of `s` or fewer, never ending inside a character.
std::string_view prefix(std::string_view s, std::size_t size);

}  // namespace qor::utf8
