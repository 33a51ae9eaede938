// The semantic-version reader and its order: canonical text reads back to an equal version, and
// the order is a strict weak one over what was read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/version.h"

using qor::update::compare;
using qor::update::parse_version;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two versions, split at the first blank, so that the order meets two read versions.
  const auto blank = text.find(' ');
  const auto a = parse_version(text.substr(0, blank));
  if (!a) {
    if (a.error().empty()) std::abort();
    return 0;
  }
  const auto again = parse_version(a->text());
  if (!again || again->text() != a->text() || compare(*a, *again) != 0) std::abort();
  if (blank == std::string_view::npos) return 0;
  const auto b = parse_version(text.substr(blank + 1));
  if (!b) return 0;
  if ((compare(*a, *b) < 0) != (compare(*b, *a) > 0)) std::abort();
  if ((compare(*a, *b) == 0) != (a->text() == b->text())) std::abort();
  return 0;
}
